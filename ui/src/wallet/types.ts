// The core's wallet, swap and Hyperliquid records live with the other wire
// records; this name stays for the wallet code that reads them.
export type * from "../wire/wallet";
