#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed program from there: with no
# tool root set it must find its own stand-ins, serve /ping and decode profiles. The desktop files
# and the user unit must pass their validators.
#
#   check_install.sh <build folder> <fixture maker>
set -euo pipefail
build="$1"
fixtures="$2"
work="$(mktemp -d)"
pid=""
cleanup() {
  if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "install check: $*" >&2; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/tavro bin/tavro-service lib/tavro/standin/usr/bin/security lib/tavro/standin/usr/bin/xcrun \
  lib/tavro/standin/bin/ps share/applications/tavro.desktop lib/systemd/user/tavro.service \
  share/icons/hicolor/scalable/apps/tavro.svg; do
  [ -e "$prefix/$file" ] || fail "missing $file"
done
# The bus tool is the system's own, linked relative to the installed folder (the files of a
# package under /usr link within it so).
dbus_send="$prefix/lib/tavro/standin/usr/bin/dbus-send"
case "$(readlink "$dbus_send")" in
  /*) fail "the dbus-send stand-in links by an absolute path: $(readlink "$dbus_send")" ;;
esac
[ "$(realpath "$dbus_send")" = "$(realpath /usr/bin/dbus-send)" ] ||
  fail "the dbus-send stand-in leads to $(realpath "$dbus_send")"
# The stand-ins are copies: nothing installed points back into the build or source tree.
if find "$prefix" -type l -lname "*$(dirname "$build")*" | grep -q .; then
  fail "links into the build tree: $(find "$prefix" -type l -lname "*$(dirname "$build")*")"
fi

desktop-file-validate "$prefix/share/applications/tavro.desktop"
# Starting at login is each user's choice: nothing is installed that starts it for everyone.
if find "$prefix" -path '*xdg/autostart*' | grep -q .; then
  fail "an autostart entry is installed: $(find "$prefix" -path '*xdg/autostart*')"
fi
grep -qx 'ExecStart=.*/bin/tavro-service' "$prefix/lib/systemd/user/tavro.service" ||
  fail "the unit does not start tavro-service"
grep -qx 'Restart=on-failure' "$prefix/lib/systemd/user/tavro.service" ||
  fail "the unit does not restart on failure"
# A settings file that cannot be read (78) must stop the restarts, since starting again cannot
# help; 75 (port taken) must not. Another copy serving ends tavro-service with 0, which
# Restart=on-failure leaves alone by itself.
prevent="$(sed -n 's/^RestartPreventExitStatus=//p' "$prefix/lib/systemd/user/tavro.service")"
grep -qw 78 <<<"$prevent" || fail "the unit restarts after exit status 78"
if grep -qw 75 <<<"$prevent"; then fail "the unit does not restart after exit status 75"; fi
if command -v systemd-analyze >/dev/null; then
  # Checked as it would be installed, with its program at the temporary prefix.
  unit="$work/tavro.service"
  sed "s|^ExecStart=[^ ]*|ExecStart=$prefix/bin/tavro-service|" "$prefix/lib/systemd/user/tavro.service" >"$unit"
  # (The system scope: a user manager needs a login session, which a test run has not.)
  systemd-analyze verify --man=no "$unit"
fi

home="$work/home"
mkdir -p "$home"
"$fixtures" "$home" "$home/.local/share/tavro/Identities"
mkdir -p "$home/Public/tavro"
for program in tavro tavro-service; do
  "$prefix/bin/$program" --version | grep -q '^Tavro ' || fail "$program --version"
done
# shellcheck source=../support/start_program.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/start_program.sh"
start_program "$home" "$work/log" \
  env -u TAVRO_TOOL_ROOT -u XDG_DATA_HOME HOME="$home" "$prefix/bin/tavro-service" ||
  fail "the installed program did not start"
curl -sf "http://127.0.0.1:$port/ping" | grep -q '"Results":"Tavro ' ||
  fail "no answer to /ping: $(cat "$work/log")"
# Decoding the profiles runs the installed security stand-in.
listed="$(curl -sf "http://127.0.0.1:$port/profiles/profiles" | grep -o '"ProfileName":"API ' | wc -l)"
[ "$listed" -eq 2 ] || fail "the installed program listed $listed of 2 profiles: $(cat "$work/log")"
# The installed doctor names its stand-ins, where they really are, and fails nothing on Linux.
standins="$(realpath "$prefix/lib/tavro/standin")"
doctor="$(env -u TAVRO_TOOL_ROOT -u XDG_DATA_HOME -u DEVELOPER_DIR HOME="$home" "$prefix/bin/tavro-service" doctor)" ||
  fail "the installed doctor failed a check: $doctor"
for line in "ok      Tool root: $standins, Tavro's stand-ins for Apple's tools" \
  "ok      /usr/bin/security: stand-in $standins/usr/bin/security, runnable"; do
  grep -qxF "$line" <<<"$doctor" || fail "the installed doctor does not say \"$line\": $doctor"
done
echo "install check: ok"
