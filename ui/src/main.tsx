import "@fontsource/plus-jakarta-sans/latin-400.css";
import "@fontsource/plus-jakarta-sans/latin-500.css";
import "@fontsource/plus-jakarta-sans/latin-600.css";
import "@fontsource/plus-jakarta-sans/latin-700.css";
import "@fontsource/plus-jakarta-sans/latin-800.css";
import "@fontsource/dm-mono/latin-400.css";
import "@fontsource/dm-mono/latin-500.css";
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
