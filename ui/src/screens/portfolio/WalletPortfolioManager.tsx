// The one Portfolio Manager overlay, opened by the shell: from the Portfolios
// screen in the mode of its tab, or when the core asks for a wallet rebalance.

import { PortfolioManager, type ManagerMode } from "./PortfolioManager";
import "../../styles/forms.css";
import "./portfolio.css";

export default function WalletPortfolioManager({
  mode = "wallet",
  ...props
}: {
  mode?: ManagerMode;
  initialTemplateId?: string;
  trigger?: string;
  onClose: () => void;
}) {
  return <PortfolioManager mode={mode} {...props} />;
}
