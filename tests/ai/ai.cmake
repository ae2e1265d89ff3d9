# The assistant: records, system prompt, the provider clients against their
# loopback fakes, and the chat command through the real dispatcher.
helix_test(ai GLOB "*_test.cpp" DEPS helix_core helix_ai helix_fakes helix_desktop helix_base)
