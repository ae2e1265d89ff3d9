# The browser sign-in: the loopback listener, PKCE and the code exchange.
helix_library(helix_exchange_oauth_signin GLOB "signin*.cpp" "listener*.cpp"
  DEPS helix_exchange_oauth helix_net helix_crypto helix_desktop helix_base)
