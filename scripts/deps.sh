# Installs the Debian packages the project needs when any is missing.
# Sourced by scripts/test, scripts/fuzz and scripts/run.
viewer_install_packages() {
  # One query for every package: a warm start must not pay a process per package.
  local -A installed=()
  local missing=() pkg status
  while read -r pkg status; do
    [ "$status" = "install ok installed" ] && installed[$pkg]=1
  done < <(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)
  for pkg in "$@"; do
    [ -n "${installed[$pkg]:-}" ] || missing+=("$pkg")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" != 0 ]; then sudo="sudo"; fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
  fi
}

VIEWER_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-svg-dev qt6-pdf-dev
  libavcodec-dev libavutil-dev libswscale-dev libavformat-dev
  libfaad-dev libopenal-dev libopenal1
  libplist-dev libplist-utils
  libssl-dev zlib1g-dev
  ffmpeg xvfb xauth dbus-daemon tzdata xdotool imagemagick twm x11-utils iproute2
  desktop-file-utils appstream hicolor-icon-theme xdg-utils
  libgtest-dev libgmock-dev libbenchmark-dev
)

# What scripts/fuzz adds: clang with libFuzzer and its sanitizers' runtimes, and
# python for the seeds it makes.
VIEWER_FUZZ_PACKAGES=(clang libclang-rt-14-dev python3)
