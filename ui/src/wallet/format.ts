// Small texts of the wallet screens.

export { healthLabel, shortAddress } from "../components/walletText";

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

// The core gives price impact as a fraction (0.015 is 1.5 %), or null when it
// could not measure it; then the quote carries a warning that says so.
export function impactText(fraction: number | null | undefined): string {
  if (typeof fraction !== "number" || !Number.isFinite(fraction)) return "—";
  return `${(fraction * 100).toFixed(2)}%`;
}
