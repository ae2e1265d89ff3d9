# DNS-SD advertisement through the system's responder, and the local address.
helix_library(helix_mdns SOURCES mdns.cpp DEPS helix_base PkgConfig::AVAHI)
