# The venue records, the adapter interface with its defaults and retry rule,
# and the perpetual return computation. Venue adapters add their own fragments.
helix_library(helix_broker GLOB "mod*.cpp" "perp_roi*.cpp" DEPS helix_base)

# The request layer the venue adapters stand on: query text, reply reading
# with the venue's error forms, and the signed client.
helix_library(helix_broker_rest GLOB "rest*.cpp" DEPS helix_broker helix_net helix_base)

# What an order is worth for the Max order size, and the order gate every
# order passes through (side, value, cap, the one send and its outcome).
helix_library(helix_order_value GLOB "order_value*.cpp" "order_gate*.cpp" "order_id*.cpp" DEPS helix_broker helix_ids helix_base)
