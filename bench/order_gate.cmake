# A market order through the order gate, against the loopback OKX and an
# in-memory venue.
helix_bench(order_gate SOURCES order_gate.cpp
  DEPS helix_order_value helix_broker_okx helix_fake_okx helix_fake_adapter helix_fakes)
