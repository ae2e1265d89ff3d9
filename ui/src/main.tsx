import "./styles/fonts.css";
import "./styles/index.css";

import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { requestCache } from "./data/requestCache";
import { AppShell } from "./shell/AppShell";

const root = createRoot(document.getElementById("root")!);
// The first render is a task of its own, after this module's evaluation: the
// page runs what the core pushed meanwhile (market events) between the two,
// instead of holding it for one long start-up task.
root.render(
  <StrictMode>
    <QueryClientProvider client={requestCache}>
      <AppShell />
    </QueryClientProvider>
  </StrictMode>,
);
