import "./styles/fonts.css";
import "./styles/index.css";

import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { requestCache } from "./data/requestCache";
import { AppShell } from "./shell/AppShell";

const root = createRoot(document.getElementById("root")!);
// The frame is rendered while this module runs, not in a task queued behind
// whatever else the page has to do, so the first frame already shows it.
flushSync(() =>
  root.render(
    <StrictMode>
      <QueryClientProvider client={requestCache}>
        <AppShell />
      </QueryClientProvider>
    </StrictMode>,
  ),
);
