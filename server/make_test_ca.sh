#!/usr/bin/env bash
# Makes a throw-away certificate authority and a localhost server certificate
# signed by it, for the test server's https/wss mode.
#   server/make_test_ca.sh DIR
# DIR receives ca.key, ca.pem, ca.crt (the same certificate, named as
# update-ca-certificates wants it), server.key and server.pem.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dir=$1
mkdir -p "$dir"
# A fresh subject each time, so a CA left behind in a trust store from an
# earlier run can never be taken for this one.
suffix=$(openssl rand -hex 6)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# openssl chatters on stderr; show its output only when a step fails.
quietly() {
  "$@" 2>>"$work/openssl.log" || { cat "$work/openssl.log" >&2; exit 1; }
}

quietly openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 30 \
  -keyout "$dir/ca.key" -out "$dir/ca.pem" \
  -subj "/O=Brelmo Test/CN=Brelmo Test CA $suffix" \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -addext "subjectKeyIdentifier=hash"

quietly openssl req -new -newkey rsa:2048 -nodes -sha256 \
  -keyout "$dir/server.key" -out "$work/server.csr" \
  -subj "/O=Brelmo Test/CN=localhost"

# Wine matches only DNS names, so 127.0.0.1 is listed as a DNS name too.
cat > "$work/server.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=DNS:localhost,DNS:127.0.0.1,IP:127.0.0.1,IP:::1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
quietly openssl x509 -req -sha256 -days 30 -in "$work/server.csr" \
  -CA "$dir/ca.pem" -CAkey "$dir/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
  -extfile "$work/server.ext" -out "$dir/server.pem"

cp "$dir/ca.pem" "$dir/ca.crt"
chmod 600 "$dir/ca.key" "$dir/server.key"
echo "$dir"
