// The nine exchange accounts the portfolio measurements connect, with the
// keychain names each one needs, shared by those measurements.
export const venues = {
  coinbase: ["coinbase_api_key", "coinbase_private_key"],
  kraken: ["kraken_api_key", "kraken_private_key"],
  cryptocom: ["cryptocom_api_key", "cryptocom_secret_key"],
  okx: ["okx_api_key", "okx_secret_key", "okx_passphrase"],
  binance: ["binance_api_key", "binance_secret_key"],
  bitget: ["bitget_api_key", "bitget_secret_key", "bitget_passphrase"],
  bitfinex: ["bitfinex_api_key", "bitfinex_secret_key"],
  bitstamp: ["bitstamp_api_key", "bitstamp_secret_key"],
  kalshi: ["kalshi_api_key_id", "kalshi_private_key_pem"],
};
// Every account's keys marked as stored.
export const keys = Object.fromEntries(Object.values(venues).flat().map((k) => [k, true]));
