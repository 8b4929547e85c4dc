#!/usr/bin/env bash
# Screenshots of every window and tab of the setup program, for looking at them:
# runs the built lumaxocfg in a folder of its own under a virtual X server
# (xvfb-run), drives it with mouse and keyboard (xdotool) and takes each picture with
# ImageMagick's "import -window root".
#
#   scripts/setup-screenshots.sh [build folder] [picture folder]
#
# Defaults: build/ and /tmp/lumaxocfg-screens/. The program is ended by its
# process id, so closing it never restarts a print service on this machine.
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
  work=$2
  out=$3
  "$work/lumaxocfg" &
  pid=$!
  trap 'kill "$pid" 2>/dev/null || true' EXIT
  shot() { sleep 1; import -window root "$out/$1.png"; echo "$out/$1.png"; }
  # The window titled exactly $1, once it shows, given the keyboard.
  focus() {
    local id=""
    for _ in $(seq 50); do
      id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1) && [ -n "$id" ] && break
      sleep 0.2
    done
    [ -n "$id" ] || { echo "no window '$1'" >&2; exit 1; }
    xdotool windowfocus --sync "$id"
    echo "$id"
  }
  key() { xdotool key --clearmodifiers "$@"; sleep 0.4; }
  # Without a window manager every window opens at the screen's top left, so a
  # control is clicked at its place in the layout (x y inside window $1).
  click() { xdotool mousemove --window "$1" "$2" "$3" click 1; sleep 0.4; }

  main=$(focus Lumaxo)
  shot 1-main
  click "$main" 180 30  # "About"
  shot 2-about
  key Return
  click "$main" 60 30  # "Setup"
  setup=$(focus Setup)
  shot 3-setup-general
  x=114
  for tab in printer paper rules pacs; do
    click "$setup" "$x" 24
    shot "4-setup-$tab"
    case $tab in printer) x=176 ;; paper) x=233 ;; rules) x=289 ;; esac
  done
  click "$setup" 61 188  # "Test" on the PACS tab: lumaxod's C-ECHO answer
  shot 4-setup-pacs-test
  key Return
  click "$setup" 347 24  # "Access"
  shot 4-setup-access
  click "$setup" 233 24  # "Rules"
  click "$setup" 63 258  # "Add"
  editor=$(focus "Rule Configuration")
  shot 5-rule-editor
  click "$editor" 190 78  # the printer list, opened
  shot 5-rule-editor-printers
  key Escape
  key Escape
  setup=$(focus Setup)
  # A duplicate AE title: said once, and the editor stays open with the title marked.
  click "$setup" 63 258  # "Add"
  editor=$(focus "Rule Configuration")
  click "$editor" 162 50  # "AET:"
  key ctrl+a
  xdotool type --delay 50 ct01
  click "$editor" 301 298  # "OK"
  shot 7-rule-editor-duplicate-message
  key Return
  shot 7-rule-editor-duplicate-marked
  key Escape
  setup=$(focus Setup)
  # The default rule (MR2) deleted: nothing is written yet, "Default AET" shows none.
  click "$setup" 80 108   # the row MR2
  click "$setup" 233 256  # "Delete"
  key Return              # "OK" in the question
  shot 8-rules-default-deleted
  click "$setup" 46 24    # "General"
  click "$setup" 300 126  # "Default AET:", opened
  shot 8-general-default-none
  key Escape
  click "$setup" 114 24  # "Printer"
  click "$setup" 74 56   # "Print Test Image"
  focus "Test Print" >/dev/null
  shot 6-test-print
  for id in $(xdotool search --onlyvisible --name . 2>/dev/null); do
    echo "window: $(xdotool getwindowname "$id")"
  done
  exit 0
fi

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
out=${2:-/tmp/lumaxocfg-screens}
mkdir -p "$out"
work=$(mktemp -d /tmp/lumaxocfg-screens.XXXXXX)
trap 'rm -rf "$work"' EXIT
cp "$build/bin/lumaxocfg" "$build/bin/lumaxod" "$work/"
printf '%s\r\n' "CT01|PDF|0|FALSE|9|10|10|0|0|0|0" "MR2|JPEG|1|TRUE|14|8|10|1|2|1|2" \
  "LASER|Office_Laser|2|FALSE|40|25|10|0|0|0|0" >"$work/printers.txt"
printf '[LUMAXO]\nPort=104\nAETIndex=1\nLogLevel=1\nEnableHeaders=1\n[ACCESS]\nCT01=CT01, CT02, 10.1.0.0/16\nDEFAULT=192.168.4.0/24, 2001:db8::/32\n' >"$work/lumaxo.ini"
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime" xvfb-run -a -s "-screen 0 1024x768x24" "$0" --inside "$work" "$out"
