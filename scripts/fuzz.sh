#!/usr/bin/env bash
# Runs one fuzz target under libFuzzer for a while: scripts/fuzz.sh <target> <seconds> [libFuzzer flags...]
# With the target "all", builds and runs every target in turn for that long (a short run checks that
# each one builds, links and starts) and fails when any of them did.
#
# Builds with clang 16 and libc++ (GCC 12's libstdc++ has std::expected, clang 16 needs libc++ for
# it), with the address and undefined-behaviour sanitizers. The target and the sources it may use
# (core/error, core/protocol, and what the target names below) are compiled here from source, never
# linked from the GCC build.
# Output goes to build-fuzz/ (or $QUORVI_FUZZ_DIR): the program, a working corpus that grows from
# the committed seeds in fuzz/corpus/<target>/, and crash artifacts under artifacts/<target>/.
# Copy inputs worth keeping into fuzz/corpus/<target>/ by hand so that CI replays them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

targets=$(cd "$root/fuzz/targets" && ls ./*.cpp | sed 's|^\./||; s|\.cpp$||')
if (( $# < 2 )); then
  echo "usage: $0 <target|all> <seconds> [libFuzzer flags...]" >&2
  echo "targets: $(echo $targets)" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

if [[ "$target" == all ]]; then
  failed=()
  for each in $targets; do
    "$0" "$each" "$seconds" "$@" || failed+=("$each")
  done
  if (( ${#failed[@]} > 0 )); then
    echo "failed: ${failed[*]}" >&2
    exit 1
  fi
  echo "every target built and ran for $seconds s"
  exit 0
fi
source_file="$root/fuzz/targets/$target.cpp"
if [[ ! -f "$source_file" ]]; then
  echo "no fuzz target $target (expected $source_file)" >&2
  exit 2
fi

"$root/scripts/install-deps.sh" --fuzz

cxx=${QUORVI_FUZZ_CXX:-clang++-16}
out=${QUORVI_FUZZ_DIR:-$root/build-fuzz}
mkdir -p "$out/corpus/$target" "$out/artifacts/$target"
binary="$out/fuzz_$target"

# What a target needs beyond the error and protocol libraries.
extra_sources="" extra_flags="" extra_libs=""
case "$target" in
  stun_response)
    # The STUN codec of the reachability probes (Boost.Asio header-only; OpenSSL's HMAC, zlib's CRC).
    extra_sources="core/wan/StunMessage.cpp"
    extra_libs="-lcrypto -lz"
    ;;
  stun_integrity)
    # The STUN codec with its integrity and fingerprint checks (OpenSSL's HMAC, zlib's CRC).
    extra_sources="core/wan/StunMessage.cpp"
    extra_libs="-lcrypto -lz"
    ;;
  sdp_offer)
    # The SDP offer reader, the candidate parser and the answer writer, with the address classes.
    extra_sources="core/webrtc/SdpOffer.cpp core/webrtc/SdpDescription.cpp core/webrtc/IceCandidate.cpp core/wan/IpAddressClass.cpp"
    ;;
  sctp_dcep_input)
    # The SCTP associations over usrsctp and the data-channel messages.
    extra_sources="core/webrtc/SctpAssociation.cpp core/webrtc/DcepMessage.cpp"
    extra_libs="-lusrsctp -lpthread"
    ;;
  dns_message)
    # The DNS message code of the discovery library.
    extra_sources="core/discovery/Dns*.cpp"
    ;;
  quic_first_packet)
    # The QUIC engine and the Asio it runs on, linked with the QUIC and TLS libraries.
    extra_sources="core/transport/quic/*.cpp core/async/AsioImpl.cpp"
    extra_flags="-DBOOST_ASIO_SEPARATE_COMPILATION -DBOOST_ASIO_NO_DEPRECATED"
    extra_libs="-lngtcp2_crypto_gnutls -lngtcp2 -lgnutls -lpthread"
    ;;
  control_event_json)
    # The C interface's event writer and the pieces it uses (status texts, Base64, device codes);
    # not the whole C interface, which needs every library of the core.
    extra_sources="core/ffi/ControlEventJson.cpp core/ffi/StatusTexts.cpp core/identity/Encoding.cpp core/identity/Text.cpp core/identity/DeviceCode.cpp"
    extra_libs="-lsodium"
    ;;
  relay_frame)
    # The relay protocol's frame codec.
    extra_sources="core/p2p/RelayFrame.cpp"
    ;;
  sealed_message)
    # The sealed control messages and the datagram classifier, with the Ed25519 key code they use
    # (Boost.Asio header-only).
    extra_sources="core/p2p/SealedMessage.cpp core/p2p/DatagramKind.cpp core/identity/Ed25519Key.cpp core/identity/Encoding.cpp core/identity/Text.cpp"
    extra_libs="-lsodium"
    ;;
  annexb_access_units)
    # The client's video parsing: start codes, access units, parameter sets and descriptions.
    extra_sources="app/client/video/AnnexBParser.cpp app/client/video/BitReader.cpp app/client/video/SequenceParameterSet.cpp app/client/video/FormatDescription.cpp app/client/video/VideoSample.cpp"
    ;;
  ticket_decode)
    # The ticket code with the Base64, text and address pieces it uses (Boost.Asio header-only).
    extra_sources="core/wan/QuorviTicket.cpp core/wan/SocketAddressText.cpp core/wan/IpAddressClass.cpp core/identity/Encoding.cpp core/identity/Text.cpp"
    extra_libs="-lsodium"
    ;;
esac

# The target and the libraries it may use, compiled two at a time; objects are kept in $out/obj
# and rebuilt when a source or a header it includes changes. Debian's libFuzzer runtime is itself
# built against libstdc++ (whose names, std::__cxx11, do not clash with libc++'s std::__1), so the
# program links both; -lstdc++ goes through -Wl, since clang would turn a plain -lstdc++ into -lc++.
make --no-print-directory -j2 -f - ROOT="$root" OUT="$out" FUZZ_CXX="$cxx" TARGET="$target" \
  EXTRA_SOURCES="$extra_sources" EXTRA_FLAGS="$extra_flags" EXTRA_LIBS="$extra_libs" <<'MAKEFILE'
FLAGS := -std=c++2b -stdlib=libc++ -O1 -g -fno-omit-frame-pointer \
         -fsanitize=address,undefined -fno-sanitize-recover=undefined \
         -DFMT_HEADER_ONLY -I$(ROOT) -Wall -Wextra $(EXTRA_FLAGS)
SOURCES := fuzz/targets/$(TARGET).cpp \
           $(patsubst $(ROOT)/%,%,$(wildcard $(ROOT)/core/error/*.cpp $(ROOT)/core/protocol/*.cpp \
                                             $(addprefix $(ROOT)/,$(EXTRA_SOURCES))))
OBJECTS := $(SOURCES:%.cpp=$(OUT)/obj/%.o)

$(OUT)/fuzz_$(TARGET): $(OBJECTS)
	$(FUZZ_CXX) $(FLAGS) -fsanitize=fuzzer $^ $(EXTRA_LIBS) -Wl,-lstdc++ -o $@

$(OUT)/obj/%.o: $(ROOT)/%.cpp
	@mkdir -p $(@D)
	$(FUZZ_CXX) $(FLAGS) -fsanitize=fuzzer-no-link -MMD -MP -c $< -o $@

-include $(OBJECTS:.o=.d)
MAKEFILE

# Seeds stored compressed (name.gz, large inputs) go into the working corpus inflated; libFuzzer
# reads them only up to -max_len.
shopt -s nullglob
for seed in "$root/fuzz/corpus/$target"/*.gz; do
  gunzip -c "$seed" > "$out/corpus/$target/$(basename "${seed%.gz}")"
done

echo "running $target for $seconds s"
"$binary" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$out/artifacts/$target/" "$@" \
  "$out/corpus/$target" "$root/fuzz/corpus/$target"
