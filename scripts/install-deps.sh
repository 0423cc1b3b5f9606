#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: the package lists are
# refreshed only when something is missing, and nothing prompts.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ccache mold
  libboost1.81-dev libboost-url1.81-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev libgnutls28-dev gnutls-bin
  libsodium-dev libssl-dev
  nlohmann-json3-dev libfmt-dev libspdlog-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  protobuf-compiler python3-protobuf
  iproute2 nftables tshark procps
  # An independent multicast DNS peer for the discovery interop tests.
  python3-zeroconf
)
# zlib: the fuzz corpus replay inflates inputs stored compressed.
packages+=(zlib1g-dev)
# An independent QUIC client for the engine's interop tests: quic-go, built offline in GOPATH mode.
packages+=(golang-go golang-github-lucas-clemente-quic-go-dev)

# The WebRTC data-channel path: usrsctp for SCTP; Chromium and aiortc as the browser-side peers of
# its interop tests.
packages+=(libusrsctp-dev chromium python3-aiortc)

# Optional extras: the clang 16 toolchain for real fuzzing runs (not needed by the default build).
if [[ "${1:-}" == "--fuzz" ]]; then
  packages+=(clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev)
fi

# The desktop application: Qt 6, the Secret Service client, GLib (desktop entries), X11 RandR,
# XScreenSaver and DPMS; and for its tests a session bus, gnome-keyring, secret-tool, gdbus, a
# ScreenSaver service (python3-dbusmock), a Secret Service that never answers (python3-dbus),
# desktop-file-validate and Xvfb.
packages+=(qt6-base-dev libsecret-1-dev libglib2.0-dev libxcb-randr0-dev libxcb-screensaver0-dev libxcb-dpms0-dev
  gnome-keyring libsecret-tools dbus-daemon dbus-bin libglib2.0-bin python3-dbus python3-dbusmock
  desktop-file-utils xvfb)
# The application's X11 tests: a window manager, a panel, and the outside tools that look at and
# drive its windows and clipboard, and take screenshots of them (xwd, ImageMagick's import); xterm, the
# remote application demo's shared application.
packages+=(openbox tint2 x11-utils xdotool wmctrl xclip x11-apps imagemagick xterm)
# Keyboard layouts switched and read by the proxy key tests (setxkbmap; xmodmap comes with
# x11-xserver-utils below).
packages+=(x11-xkb-utils x11-xserver-utils)
# Two desktops shown as windows on the user's own display (xenv --nested: the demo, a look by eye).
packages+=(xserver-xephyr)
# A CJK font, so that screenshots of the panel in Chinese, Japanese or Korean show the texts.
packages+=(fonts-wqy-microhei)
# The main panel: Qt's SVG icons and the Adwaita theme they come from; for its tests the
# accessibility bus and its Python client (the oracle of names, roles and boxes) and CJK fonts
# for screenshots in Chinese, Japanese and Korean.
packages+=(qt6-svg-dev adwaita-icon-theme at-spi2-core python3-pyatspi fonts-noto-cjk)
# Showing the log file: xdg-open of its folder where no file manager answers on D-Bus; its tests
# stand in for the file manager with python3-dbusmock (above).
packages+=(xdg-utils)
# Clipboard synchronisation: TIFF and WebP pictures through Qt's image readers; for the
# notification tests notify-send.
packages+=(qt6-image-formats-plugins libnotify-bin)

# The X11 platform layer: xcb's extensions (Composite, DAMAGE, MIT-SHM, XFIXES, XTEST, X-Resource, XInput
# for the raw pointer events a drag's data is asked with), the keymap (keysyms),
# libyuv for pictures; for its tests Xorg with the dummy driver (monitors of our
# own), PulseAudio with its tools, the X utilities that serve as oracles and ImageMagick's import.
packages+=(libxcb-composite0-dev libxcb-damage0-dev libxcb-shm0-dev libxcb-xfixes0-dev libxcb-xtest0-dev
  libxcb-res0-dev libxcb-keysyms1-dev libxcb-xinput-dev libyuv-dev
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils imagemagick pulseaudio pulseaudio-utils)
# Host audio capture and client playback on PulseAudio (its client library).
packages+=(libpulse-dev)

# The video encoder: libavcodec with libx264 (and libavutil), and libx265 driven directly (so that
# each picture's quantiser can be forced: a running x265 changes its rate no other way); for its
# tests the independent decoders openh264 and libde265, and ffprobe/ffmpeg (the benchmark's anchor).
packages+=(libavcodec-dev libavutil-dev libx265-dev libopenh264-dev libde265-dev ffmpeg)

# Reachability tests: coturn as the STUN server the tests start themselves, and Node for the
# HTTPS fixtures (the node on PATH when there is one, Debian's nodejs otherwise).
packages+=(coturn)
command -v node >/dev/null || packages+=(nodejs)
# A German C library locale, under which the link check's tests run once more: the numbers its
# texts write themselves must keep their decimal point.
packages+=(locales)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if (( ${#missing[@]} )); then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # tshark asks whether non-root users may capture; answer for it.
  echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo_cmd[@]}" debconf-set-selections
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

if ! locale -a 2>/dev/null | grep -qx 'de_DE\.utf8'; then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# The coturn package's own service must neither run nor start at boot: tests run their own.
if command -v systemctl >/dev/null && [[ -d /run/systemd/system ]]; then
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" systemctl disable --now coturn.service >/dev/null 2>&1 || true
fi
