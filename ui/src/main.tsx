import "./styles/fonts.css";
import "./styles/index.css";

import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { requestCache } from "./data/requestCache";
import { AppShell } from "./shell/AppShell";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <QueryClientProvider client={requestCache}>
      <AppShell />
    </QueryClientProvider>
  </StrictMode>,
);
