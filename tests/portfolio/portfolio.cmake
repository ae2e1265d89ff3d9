# Rebalancing: records, plans, store, log, executor and commands against
# scripted venues, and one run through two real adapters and their
# loopback venues.
helix_test(portfolio DEPS helix_commands_portfolio helix_portfolio helix_core helix_fake_adapter helix_fake_chain
  helix_broker_okx helix_broker_kraken helix_fake_okx helix_fake_kraken helix_venue_fixture helix_fakes helix_net helix_crypto helix_base)
