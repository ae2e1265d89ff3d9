// Small texts of the wallet screens.

export { shortAddress, healthLabel } from "../shell/Sidebar";

export function healthBadge(health: string | undefined): "on" | "warn" | "off" {
  if (health === "connected") return "on";
  if (health === "expiring" || health === "degraded") return "warn";
  return "off";
}

export function txBadge(status: string): { label: string; cls: "on" | "warn" | "off" } {
  switch (status) {
    case "confirmed":
      return { label: "Confirmed", cls: "on" };
    case "failed":
      return { label: "Failed", cls: "off" };
    case "dropped":
      return { label: "Not mined", cls: "off" };
    default:
      return { label: "Pending", cls: "warn" };
  }
}

export function tokenAmount(n: number): string {
  if (!Number.isFinite(n)) return "—";
  const abs = Math.abs(n);
  if (abs >= 1000) return n.toLocaleString(undefined, { maximumFractionDigits: 2 });
  if (abs >= 1) return n.toLocaleString(undefined, { maximumFractionDigits: 4 });
  return n.toLocaleString(undefined, { maximumSignificantDigits: 3 });
}
