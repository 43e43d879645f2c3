#!/usr/bin/env bash
# What `cmake --install` places for a desktop, checked as the desktop's own
# tools check it: the install into a temporary prefix holds the program, its
# desktop entry, its AppStream metadata and its icon; the entry and the
# metadata validate; the icon the entry names is found by that name in the
# hicolor theme, as a scalable picture and at 48x48; xdg-mime hands the
# parvaneplus scheme to the entry. The metadata validates offline: an address
# it names (a packager's home page) is not fetched, but one of the names kept
# for examples and tests (example.org, .invalid, localhost, ...) fails it.
#
#   desktop_install.sh BUILD_DIR
set -euo pipefail
build_dir="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build_dir" --prefix "$prefix" >/dev/null || fail "the install failed"
share="$prefix/share"
[ -x "$prefix/bin/parvaneplus" ] || fail "no program"
desktop="$share/applications/parvaneplus.desktop"
metainfo="$share/metainfo/parvaneplus.metainfo.xml"
[ -f "$desktop" ] || fail "no desktop entry"
[ -f "$metainfo" ] || fail "no AppStream metadata"

desktop-file-validate "$desktop" || fail "the desktop entry does not validate"
appstreamcli validate --no-net "$metainfo" || fail "the AppStream metadata does not validate"
# The addresses a metadata file names whose host is a placeholder, one a line.
placeholder_addresses() {
  local address host
  sed -n 's/.*<\(url\|image\)[^>]*>\([^<]*\)<.*/\2/p' "$1" | while read -r address; do
    host="$(sed -E 's#^[A-Za-z][A-Za-z0-9+.-]*://##; s#^[^/@]*@##; s#[/:?\#].*##' <<<"$address" | tr 'A-Z' 'a-z')"
    case "$host" in
      "" | example.com | example.net | example.org | *.example.com | *.example.net | *.example.org | \
        example | *.example | invalid | *.invalid | test | *.test | localhost | *.localhost | 127.* | 0.0.0.0)
        echo "$address" ;;
    esac
  done
}
placeholders="$(placeholder_addresses "$metainfo")"
[ -z "$placeholders" ] || fail "the metadata names a placeholder address: $placeholders"
# The check finds one where a home page would be.
sed 's#</component>#  <url type="homepage">https://www.Example.org/parvaneplus</url>\n</component>#' "$metainfo" \
  >"$prefix/placeholder.xml"
[ "$(placeholder_addresses "$prefix/placeholder.xml")" = https://www.Example.org/parvaneplus ] ||
  fail "a placeholder home page goes unnoticed"
sed 's#</component>#  <url type="homepage">https://viewer.parvaneplus.net/</url>\n</component>#' "$metainfo" \
  >"$prefix/homepage.xml"
[ -z "$(placeholder_addresses "$prefix/homepage.xml")" ] || fail "a home page is taken for a placeholder"
grep -q "<launchable type=\"desktop-id\">parvaneplus.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not name the desktop entry"

icon="$(sed -n 's/^Icon=//p' "$desktop")"
[ -n "$icon" ] || fail "the desktop entry names no icon"
sizes="$(XDG_DATA_DIRS="$share:/usr/share" QT_QPA_PLATFORM=offscreen "$build_dir/tests/theme_icon" "$icon")" ||
  fail "the icon $icon is not found by name in the hicolor theme"
grep -qx "48x48" <<<"$sizes" || fail "no 48x48 icon: $sizes"
[ -f "$share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon"
# The README's registration of the link scheme, in a home of its own.
home="$(mktemp -d)"
trap 'rm -rf "$prefix" "$home"' EXIT
xdg() { HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$share" xdg-mime "$@"; }
xdg default parvaneplus.desktop x-scheme-handler/parvaneplus || fail "xdg-mime cannot register the scheme"
[ "$(xdg query default x-scheme-handler/parvaneplus)" = parvaneplus.desktop ] ||
  fail "the scheme is not handed to parvaneplus.desktop"
echo "1 passed, 0 failed"
