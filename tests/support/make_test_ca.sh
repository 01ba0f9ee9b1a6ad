#!/usr/bin/env bash
# Makes the throw-away certificate authority and the server certificates the
# FTPS tests present, once per build folder: RSA keys take a while to
# generate, and every test process of the build can share the same ones.
#
# Into OUTPUT_FOLDER, for TestCa (tests/support/test_ca.cpp) to serve:
#   ca.pem, ca.key                  the authority
#   localhost.pem, localhost.key    signed by it, for localhost and 127.0.0.1
#   wrong.pem, wrong.key            signed by it, for wrong.example only
#   ipv6.pem, ipv6.key              signed by it, for the IP address ::1 only
#   untrusted.pem, untrusted.key    for localhost and 127.0.0.1, self-signed
#   untrusted-new-key.pem, .key     the same with a key of its own: that
#                                   server's certificate once replaced
#   made.stamp                      written last: the folder is complete
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 OUTPUT_FOLDER" >&2
    exit 2
fi
dest=$(realpath -m "$1")

# Ten years: a build folder kept for years still has valid certificates, and
# no test depends on a certificate expiring.
days=3650

# Made beside the destination, so the final rename stays on one file system,
# and moved into place only once complete: an interrupted run leaves either
# the previous CA or none, never half of one, and the build runs it again.
mkdir -p "$(dirname "$dest")"
# What a killed run left behind.
rm -rf "$dest".partial.*
umask 077
work=$(mktemp -d "$dest.partial.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Our own configuration, so the machine's openssl.cnf changes nothing, and
# one extension section per certificate.
config="$work/openssl.cnf"
cat >"$config" <<'EOF'
[req]
distinguished_name = subject
prompt = no

[subject]
CN = unused

[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[localhost]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:localhost, IP:127.0.0.1

[wrong]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:wrong.example

[ipv6]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = IP:::1

[untrusted]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectKeyIdentifier = hash
subjectAltName = DNS:localhost, IP:127.0.0.1
EOF

# openssl says nothing useful when all goes well; on failure it explains.
quietly() {
    local output
    if ! output=$(openssl "$@" 2>&1); then
        echo "make_test_ca: openssl $* failed:" >&2
        echo "$output" >&2
        exit 1
    fi
}

quietly req -x509 -config "$config" -extensions ca -newkey rsa:2048 -noenc \
    -keyout "$work/ca.key" -out "$work/ca.pem" -days "$days" -subj "/CN=Vistamat test CA"

serial=1
for signed in localhost:/CN=localhost wrong:/CN=wrong.example ipv6:/CN=::1; do
    stem=${signed%%:*}
    subject=${signed#*:}
    serial=$((serial + 1))
    quietly req -new -config "$config" -newkey rsa:2048 -noenc \
        -keyout "$work/$stem.key" -out "$work/$stem.csr" -subj "$subject"
    quietly x509 -req -in "$work/$stem.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -set_serial "$serial" \
        -days "$days" -extfile "$config" -extensions "$stem" -out "$work/$stem.pem"
    rm "$work/$stem.csr"
done

for stem in untrusted untrusted-new-key; do
    quietly req -x509 -config "$config" -extensions untrusted -newkey rsa:2048 -noenc \
        -keyout "$work/$stem.key" -out "$work/$stem.pem" -days "$days" -subj "/CN=localhost"
done
rm "$config"

# The folder and certificates readable by everyone, so a client run as
# another user (see run_unprivileged) can still trust the CA; the keys stay
# private.
chmod 755 "$work"
chmod 644 "$work"/*.pem
chmod 600 "$work"/*.key
touch "$work/made.stamp"
chmod 644 "$work/made.stamp"

rm -rf "$dest"
mv -T "$work" "$dest"
trap - EXIT
