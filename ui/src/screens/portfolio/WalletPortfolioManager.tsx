// The manager the shell opens when the core asks for a wallet rebalance.

import { PortfolioManager } from "./PortfolioManager";
import "../settings/settings.css";
import "./portfolio.css";

export default function WalletPortfolioManager(props: { initialTemplateId: string; trigger?: string; onClose: () => void }) {
  return <PortfolioManager mode="wallet" {...props} />;
}
