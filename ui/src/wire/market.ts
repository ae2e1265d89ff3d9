// Prices, balances, instruments, orders, candles and books as the venues'
// commands answer them, and the order and market filter records they take.

// A side or last the venue gave no readable price for is null: missing,
// never a price of 0.
export interface PriceData {
  pair?: string;
  ask: number | null;
  bid: number | null;
  last: number | null;
  high?: number;
  low?: number;
  volume?: number;
}

export interface Balance {
  currency: string;
  balance: number;
  available: number;
  platform?: string;
}

export interface Instrument {
  symbol: string;
  base: string;
  quote: string;
  kind: string;
  platform?: string;
}

export interface Order {
  id: string;
  order_id?: string | null;
  status: string;
  side: string;
  currency_pair: string;
  quantity: number;
  price: number;
  created_at: string;
  platform?: string | null;
  [field: string]: unknown;
}

export type Candle = [number, number, number, number, number];

export type PairMap = Record<string, string>;

export type CandleMap = Record<string, Candle[]>;

export interface OrderParams {
  currency_pair: string;
  side: string;
  quantity: number;
  price?: number;
  order_type?: string;
  [field: string]: unknown;
}

export interface FundingRate {
  pair?: string;
  rate?: number;
  next_funding_time?: number;
}

export interface BookLevel {
  price: number | string;
  quantity: number | string;
  exchange?: string;
}

export interface Orderbook {
  pair?: string;
  best_bid?: number;
  best_ask?: number;
  bids: BookLevel[];
  asks: BookLevel[];
  [field: string]: unknown;
}

export interface MarketFilter {
  search?: string;
  category?: string;
  status?: string;
  event_ticker?: string;
  series_ticker?: string;
  limit?: number;
}
