// What every screen knows about the venues without asking the core: labels,
// credential fields, environments, and which venues are keyless or trade
// through the wallet. The ids are the core's venue ids.

import type { KeyStatus } from "../wire";
export type { KeyStatus } from "../wire";

export type VenueId =
  | "sfox_staging" | "sfox_prod" | "coinbase" | "kraken" | "cryptocom" | "okx" | "binance"
  | "bitget" | "bitfinex" | "bitstamp" | "kalshi" | "kalshi_perps" | "polymarket_us"
  | "uniswap" | "sushiswap" | "aero" | "pharaoh" | "pancakeswap" | "hyperliquid"
  | "definitive" | "okx_dex";

export interface CredentialField {
  id: string; // the keychain key name
  label: string;
  placeholder: string;
  multiline?: boolean;
}

export interface VenueEnv {
  keyId: string;
  label: string;
  default: string;
  options: { value: string; label: string }[];
}

export interface Venue {
  id: VenueId;
  label: string;
  hint: string;
  fields: CredentialField[];
  publicData?: boolean;
  testable?: boolean;
  oauth?: boolean;
  dex?: boolean;
  keyless?: boolean;
  marketDataOnly?: boolean;
  tradeKey?: string;
  sharedKeysWith?: VenueId;
  env?: VenueEnv;
}

export type EnabledMap = Record<string, boolean>;

const demoOrProduction = (keyId: string): VenueEnv => ({
  keyId,
  label: "Environment",
  default: "demo",
  options: [
    { value: "demo", label: "Demo" },
    { value: "production", label: "Production" },
  ],
});

const kalshiFields: CredentialField[] = [
  { id: "kalshi_api_key_id", label: "API Key ID", placeholder: "UUID from Kalshi settings" },
  {
    id: "kalshi_private_key_pem",
    label: "Private Key (PEM)",
    placeholder: "-----BEGIN PRIVATE KEY-----",
    multiline: true,
  },
];

export const venueCatalogue: readonly Venue[] = [
  {
    id: "coinbase",
    label: "Coinbase",
    hint: "Advanced Trade · api.coinbase.com",
    fields: [
      { id: "coinbase_api_key", label: "API Key Name", placeholder: "organizations/{org_id}/apiKeys/{key_id}" },
      {
        id: "coinbase_private_key",
        label: "Private Key (EC PEM or Ed25519 secret)",
        placeholder: "-----BEGIN EC PRIVATE KEY-----  or  base64 Ed25519 secret",
        multiline: true,
      },
    ],
    publicData: true,
    testable: true,
    oauth: true,
  },
  {
    id: "kraken",
    label: "Kraken",
    hint: "api.kraken.com",
    fields: [
      { id: "kraken_api_key", label: "API Key", placeholder: "Kraken API key" },
      { id: "kraken_private_key", label: "Private Key", placeholder: "Kraken private key (base64)" },
    ],
    publicData: true,
  },
  {
    id: "cryptocom",
    label: "Crypto.com",
    hint: "api.crypto.com / Exchange",
    fields: [
      { id: "cryptocom_api_key", label: "API Key", placeholder: "Crypto.com API key" },
      { id: "cryptocom_secret_key", label: "Secret Key", placeholder: "Crypto.com secret key" },
    ],
    publicData: true,
    testable: true,
  },
  {
    id: "okx",
    label: "OKX",
    hint: "www.okx.com",
    fields: [
      { id: "okx_api_key", label: "API Key", placeholder: "OKX API key" },
      { id: "okx_secret_key", label: "Secret Key", placeholder: "OKX secret key" },
      { id: "okx_passphrase", label: "Passphrase", placeholder: "OKX passphrase" },
    ],
    publicData: true,
    testable: true,
    env: demoOrProduction("okx_environment"),
  },
  {
    id: "binance",
    label: "Binance",
    hint: "Spot · api.binance.com",
    fields: [
      { id: "binance_api_key", label: "API Key", placeholder: "Binance API key" },
      { id: "binance_secret_key", label: "Secret Key", placeholder: "Binance secret key" },
    ],
    publicData: true,
    testable: true,
  },
  {
    id: "bitget",
    label: "Bitget",
    hint: "Spot v2 · api.bitget.com",
    fields: [
      { id: "bitget_api_key", label: "API Key", placeholder: "Bitget API key" },
      { id: "bitget_secret_key", label: "Secret Key", placeholder: "Bitget secret key" },
      { id: "bitget_passphrase", label: "Passphrase", placeholder: "Bitget passphrase" },
    ],
    publicData: true,
    testable: true,
  },
  {
    id: "bitfinex",
    label: "Bitfinex",
    hint: "v2 · api.bitfinex.com",
    fields: [
      { id: "bitfinex_api_key", label: "API Key", placeholder: "Bitfinex API key" },
      { id: "bitfinex_secret_key", label: "Secret Key", placeholder: "Bitfinex API secret" },
    ],
    publicData: true,
    testable: true,
  },
  {
    id: "bitstamp",
    label: "Bitstamp",
    hint: "v2 · www.bitstamp.net",
    fields: [
      { id: "bitstamp_api_key", label: "API Key", placeholder: "Bitstamp API key" },
      { id: "bitstamp_secret_key", label: "Secret Key", placeholder: "Bitstamp API secret" },
    ],
    publicData: true,
    testable: true,
  },
  {
    id: "kalshi",
    label: "Kalshi",
    hint: "Prediction markets · api.elections.kalshi.com",
    fields: kalshiFields,
    testable: true,
    env: demoOrProduction("kalshi_environment"),
  },
  {
    id: "kalshi_perps",
    label: "Kalshi Perps",
    hint: "Perpetual futures · api.elections.kalshi.com/trade-api/v2/margin · uses your Kalshi API keys",
    fields: kalshiFields,
    testable: true,
    env: demoOrProduction("kalshi_environment"),
    sharedKeysWith: "kalshi",
  },
  {
    id: "polymarket_us",
    label: "Polymarket US",
    hint: "Prediction markets · api.polymarket.us (market data is public; keys enable trading)",
    fields: [
      { id: "polymarket_us_api_key_id", label: "Access Key ID", placeholder: "Key ID from Polymarket US" },
      { id: "polymarket_us_secret_key", label: "Secret Key (Ed25519)", placeholder: "base64 or hex 32-byte seed" },
    ],
    env: {
      keyId: "polymarket_us_environment",
      label: "Environment",
      default: "production",
      options: [{ value: "production", label: "Production" }],
    },
  },
  {
    id: "uniswap",
    label: "Uniswap",
    hint: "On-chain DEX · public market data · trade via your wallet",
    fields: [],
    dex: true,
    keyless: true,
  },
  {
    id: "sushiswap",
    label: "SushiSwap",
    hint: "On-chain DEX · public market data",
    fields: [],
    dex: true,
    keyless: true,
  },
  {
    id: "aero",
    label: "Aero",
    hint: "On-chain DEX on Base, Ethereum, Arbitrum · public market data · trade via your wallet",
    fields: [],
    dex: true,
    keyless: true,
  },
  {
    id: "pharaoh",
    label: "Pharaoh",
    hint: "On-chain DEX on Avalanche · public market data · trade via your wallet",
    fields: [],
    dex: true,
    keyless: true,
  },
  {
    id: "pancakeswap",
    label: "PancakeSwap",
    hint: "On-chain DEX (v3) on Base, Ethereum, Arbitrum · public market data · trade via your wallet",
    fields: [],
    dex: true,
    keyless: true,
  },
  {
    id: "hyperliquid",
    label: "Hyperliquid",
    hint: "Perpetuals + spot DEX · market data; trade after approving it in Settings → DEX Trading",
    fields: [],
    dex: true,
    keyless: true,
    tradeKey: "hyperliquid_trading",
  },
  {
    id: "definitive",
    label: "Definitive",
    hint: "DEX aggregator (Flash) · live executable quotes across 900+ sources",
    fields: [],
    dex: true,
    keyless: true,
  },
  {
    id: "okx_dex",
    label: "OKX DEX",
    hint: "DEX aggregator · executable quotes · OKX Web3 API keys",
    fields: [
      { id: "okx_dex_api_key", label: "API Key", placeholder: "OKX Web3 API key" },
      { id: "okx_dex_secret_key", label: "Secret Key", placeholder: "OKX Web3 secret key" },
      { id: "okx_dex_passphrase", label: "Passphrase", placeholder: "OKX Web3 API passphrase" },
      { id: "okx_dex_project_id", label: "Project ID", placeholder: "Project ID from the OKX developer portal" },
    ],
    dex: true,
    marketDataOnly: true,
  },
];

const byId = new Map<string, Venue>(venueCatalogue.map((v) => [v.id, v]));

export function venueById(id: string | null | undefined): Venue | undefined {
  return id ? byId.get(id) : undefined;
}

export const venueLabels: Readonly<Record<string, string>> = Object.fromEntries(
  venueCatalogue.map((v) => [v.id, v.label]),
);

// The label, or the id for venues without one (the two sFOX ids).
export function venueLabel(id: string): string {
  return venueLabels[id] ?? id;
}

export const venueColours: Readonly<Record<string, string>> = {
  sfox_staging: "#3B82F6",
  sfox_prod: "#6366F1",
  okx: "#F97316",
  coinbase: "#0052FF",
  kraken: "#5741D9",
  cryptocom: "#00C2FF",
  binance: "#F0B90B",
  bitget: "#00F0FF",
  bitfinex: "#16B157",
  bitstamp: "#00AA00",
  kalshi_perps: "#00D395",
  uniswap: "#FF007A",
  sushiswap: "#A855F7",
  aero: "#2563EB",
  pharaoh: "#D4A017",
  pancakeswap: "#1FC7D4",
  hyperliquid: "#50E3C2",
  definitive: "#84CC16",
  okx_dex: "#94A3B8",
};

export function venueColour(id: string): string {
  return venueColours[id] ?? "#9CA3AF";
}

// Trading on these goes through the wallet's swap dialog instead of an order.
export const walletSwapVenues: readonly VenueId[] = [
  "uniswap", "sushiswap", "aero", "pharaoh", "pancakeswap", "definitive", "okx_dex",
];

export function isWalletSwapVenue(id: string): boolean {
  return (walletSwapVenues as readonly string[]).includes(id);
}

export function isDataOnly(v: Venue): boolean {
  return !!(v.keyless || v.marketDataOnly);
}

export function hasCredentials(v: Venue | undefined, keys: KeyStatus): boolean {
  if (!v || isDataOnly(v)) return false;
  if (v.fields.length > 0 && v.fields.every((f) => keys[f.id] === true)) return true;
  return !!v.oauth && keys[`${v.id}_oauth`] === true;
}

// An entry counts whether it is true or false.
export function isConfigured(v: Venue, enabled: EnabledMap): boolean {
  const hasEntry = Object.prototype.hasOwnProperty.call(enabled, v.id);
  return (isDataOnly(v) && hasEntry) || (!!v.publicData && hasEntry);
}

// A venue with keys is on unless switched off; a keyless or public-data
// venue is on only when switched on.
export function isEnabled(v: Venue, keys: KeyStatus, enabled: EnabledMap): boolean {
  if (isDataOnly(v)) return enabled[v.id] === true;
  return (hasCredentials(v, keys) && enabled[v.id] !== false) || (!!v.publicData && enabled[v.id] === true);
}

export function canTrade(v: Venue, keys: KeyStatus): boolean {
  return hasCredentials(v, keys) || (!!v.tradeKey && keys[v.tradeKey] === true);
}

export function tradableVenues(keys: KeyStatus): Venue[] {
  return venueCatalogue.filter((v) => canTrade(v, keys));
}

export function enabledVenues(keys: KeyStatus, enabled: EnabledMap): Venue[] {
  return venueCatalogue.filter((v) => isEnabled(v, keys, enabled));
}
