// A rule as "list_rules" answers and "update_rule" takes it. While the rule
// is edited a number field holds whatever its input holds, so the number
// fields are typed `NumField`.

// A number field while editing.
export type NumField = number | string | null | undefined;

export interface RuleAction {
  type?: string;
  side?: string;
  currency_pair?: string;
  order_type?: string;
  quantity?: NumField;
  price?: NumField;
  quantity_mode?: string;
  budget_value?: NumField;
  budget_asset?: string;
  platform?: string;
  template_id?: string;
  wallet_swap?: Record<string, unknown> | null;
  [field: string]: unknown;
}

export interface IndicatorSpec {
  kind?: string;
  interval?: string;
  period?: NumField;
  slow_period?: NumField;
  signal_period?: NumField;
  std_dev?: NumField;
  band?: string;
  [field: string]: unknown;
}

export interface LinePoint {
  time: number;
  price: number;
}

export interface PriceTrigger {
  asset?: string;
  condition?: string;
  value?: NumField;
  baseline_price?: NumField;
  baseline_set_at?: number;
  line?: { from: LinePoint; to: LinePoint } | null;
  indicator?: IndicatorSpec | null;
  [field: string]: unknown;
}

export interface SpreadPart {
  pair?: string;
  pair_b?: string;
  platform_b?: string;
  condition?: string;
  condition_value?: NumField;
  alert_only?: boolean;
  poll_seconds?: NumField;
  cooldown_seconds?: NumField;
  [field: string]: unknown;
}

export interface EventPart {
  name?: string;
  condition_value?: string;
  window_start?: string;
  window_duration_minutes?: NumField;
  [field: string]: unknown;
}

export interface PriceGuard {
  asset?: string;
  condition?: string;
  value?: NumField;
  [field: string]: unknown;
}

export interface PnlPart {
  condition?: string;
  value?: NumField;
  scope?: string;
  poll_seconds?: NumField;
  [field: string]: unknown;
}

export interface SchedulePart {
  cron?: string;
  description?: string;
  [field: string]: unknown;
}

export interface Rule {
  id: string;
  name: string;
  type: string;
  active: boolean;
  one_shot?: boolean;
  createdAt?: string;
  platform?: string;
  trigger?: PriceTrigger;
  schedule?: SchedulePart;
  spread?: SpreadPart;
  event?: EventPart;
  pnl_trigger?: PnlPart;
  price_guard?: PriceGuard | null;
  action?: RuleAction;
  orders?: RuleAction[];
  triggeredAt?: number;
  lastTriggerPrice?: number;
  // When the watcher began to find no price for this active rule (Unix ms).
  priceUnreadableSince?: number | null;
  [field: string]: unknown;
}
