#!/usr/bin/env bash
# Runs Vistamat on a demo station: a local FTP server with a throw-away
# account, a station folder whose profile 1 publishes to it, status pictures,
# a source that drops a new picture every few seconds, and the station web
# page served over HTTP from the FTP server's folder. Closing the window
# stops everything. All of it lives under DEMO_DIR (build/demo by default).
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-$top/build}
demo=${DEMO_DIR:-$build/demo}
convert=/usr/bin/convert

rm -rf "$demo"
mkdir -p "$demo/server" "$demo/station/Status" "$demo/station/incoming" "$demo/data"
# The password key and the pins the demo makes stay with it, never in the
# user's own ~/.local/share/vistamat.
export XDG_DATA_HOME="$demo/data"
chmod 700 "$demo/data"
children=()
cleanup() {
    for pid in "${children[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# The server: Debian's pyftpdlib on 127.0.0.1, a free port, a random password.
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=')
exec {server_out}< <(exec /usr/bin/python3 "$top/tests/support/ftp_server.py" --root "$demo/server" \
    --user demo --password "$password" --user-without-password "" 2>"$demo/server.log")
children+=($!)
read -r -t 20 port <&"$server_out" || { echo "the demo FTP server did not start; see $demo/server.log" >&2; exit 1; }

# The station page beside the pictures, served as a plain static web host
# would serve it. Port 0 lets the system pick a free port, which the server
# names on its first line; its request log goes to a file, as nobody reads
# the pipe after that line.
cp "$top/web/index.html" "$top/web/station.css" "$top/web/station.js" "$demo/server/"
printf '{"indicatif": "F4VST", "nom": "Démonstration de Vistamat"}\n' >"$demo/server/station.json"
exec {web_out}< <(exec /usr/bin/python3 -u -m http.server --bind 127.0.0.1 --directory "$demo/server" 0 \
    2>"$demo/web.log")
children+=($!)
read -r -t 20 web_line <&"$web_out" || { echo "the demo web server did not start; see $demo/web.log" >&2; exit 1; }
web_port=$(sed -n 's/^Serving HTTP on [^ ]* port \([0-9][0-9]*\) .*/\1/p' <<<"$web_line")
[ -n "$web_port" ] || { echo "the demo web server said: $web_line" >&2; exit 1; }

# The station, as a save from the window would leave it.
"$build/vistamat_demo_config" "$demo/station" "127.0.0.1:$port" demo "$password" "$demo/station/incoming"
"$convert" -size 160x48 xc:'#0a7a2a' -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 24 \
    -fill white -gravity center -annotate +0+0 'ON AIR' "$demo/station/Status/OnAir.gif"
"$convert" -size 160x48 xc:'#7a1010' -font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf -pointsize 24 \
    -fill white -gravity center -annotate +0+0 'OFF AIR' "$demo/station/Status/OffAir.gif"

"$top/scripts/demo/pictures.sh" "$demo/station/incoming" "${DEMO_EVERY:-6}" &
children+=($!)

cat <<TXT
Vistamat demo
  station folder (Config.xml, Status/, LastImage/, incoming/): $demo/station
  FTP server root (image1.jpg … image30.jpg, Status.gif):      $demo/server
  FTP server: 127.0.0.1:$port, user demo
  web page: http://127.0.0.1:$web_port/
Close the window to stop the demo.
TXT
"$build/vistamat" --station "$demo/station"
