# Where `cmake --install` and the Debian package put things. The program finds its assets
# (migrations, sample workflows) under a fixed root, so everything it ships lives there; the
# unit, the example configuration and the maintainer scripts go where Debian expects them.
set(ZV_ASSET_ROOT "/opt/zanvil/services/zanvil-alerts")
set(ZV_BIN_INSTALL_DIR "${ZV_ASSET_ROOT}/bin")
set(ZV_WORKFLOWS_INSTALL_DIR "${ZV_ASSET_ROOT}/workflows")
set(ZV_SYSTEMD_UNIT_INSTALL_DIR "/lib/systemd/system")
set(ZV_ETC_INSTALL_DIR "/etc/zanvil/alerts")
