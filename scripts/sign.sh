#!/usr/bin/env bash
# Signs Windows executables in place with the code-signing certificate named in the environment
# (Authenticode, SHA-256, osslsigncode) and verifies every signature.
#   BRELMO_SIGN_PKCS12         the certificate with its private key (.pfx or .p12 file)
#   BRELMO_SIGN_PASSWORD       its password
#   BRELMO_SIGN_TIMESTAMP_URL  optional RFC 3161 time-stamping server; without one a signature
#                              counts only while the certificate is valid
#   BRELMO_SIGN_CA_FILE        optional PEM bundle that verification trusts (default: the system's)
# Usage: scripts/sign.sh FILE.exe...
set -euo pipefail
: "${BRELMO_SIGN_PKCS12:?BRELMO_SIGN_PKCS12 must name the certificate file}"
: "${BRELMO_SIGN_PASSWORD?BRELMO_SIGN_PASSWORD must hold the certificate password}"
ca_file=${BRELMO_SIGN_CA_FILE:-/etc/ssl/certs/ca-certificates.crt}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The password goes to osslsigncode through a private file, never on a command line.
(umask 077 && printf '%s' "$BRELMO_SIGN_PASSWORD" >"$work/password")

for file in "$@"; do
  sign=(osslsigncode sign -pkcs12 "$BRELMO_SIGN_PKCS12" -readpass "$work/password" -h sha256
        -n "Brelmo Agent" -in "$file" -out "$work/signed.exe")
  if [ -n "${BRELMO_SIGN_TIMESTAMP_URL:-}" ]; then sign+=(-ts "$BRELMO_SIGN_TIMESTAMP_URL"); fi
  if ! "${sign[@]}" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "sign: signing $file failed" >&2
    exit 1
  fi
  if ! osslsigncode verify -CAfile "$ca_file" -in "$work/signed.exe" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    echo "sign: the signature of $file does not verify" >&2
    exit 1
  fi
  # In place, keeping the file's mode.
  cat "$work/signed.exe" >"$file"
  rm -f "$work/signed.exe"
  echo "sign: signed and verified $file"
done
