#!/usr/bin/env bash
# Links the Linux stand-ins of the studio's Windows-only tools into the tools folder where the
# studio looks for them ("<application support>/bin"):
#   bin/colmap/colmap  -> tools/colmap/colmap        (the "colmap.bat" twin: runs COLMAP 3.8)
#   bin/pano_cubemap   -> tools/cubemap/pano_cubemap (the panorama-to-cubemap converter)
#   bin/magick         -> tools/magick/magick        (ImageMagick 7's "magick" front over 6)
#   place-tools.sh [application-support folder]
# The folder defaults to the studio's own (the XDG data folder's "vux/zorv_studio"). A link of ours
# is renewed; a real file or a link elsewhere at a place is a tool someone installed, left alone.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
support=${1:-${XDG_DATA_HOME:-$HOME/.local/share}/vux/zorv_studio}
bin="$support/bin"

place() {
  local source="$here/tools/$1" target="$bin/$2"
  mkdir -p "$(dirname "$target")"
  if [ -L "$target" ]; then
    case "$(readlink "$target")" in
      "$here"/tools/*) ;;                       # ours, maybe from an older checkout: renew
      *) echo "tools: $target links elsewhere, left as it is"; return 0 ;;
    esac
  elif [ -e "$target" ]; then
    echo "tools: $target exists, left as it is"
    return 0
  fi
  ln -sfn "$source" "$target"
  echo "tools: $target -> $source"
}

place colmap/colmap colmap/colmap
place cubemap/pano_cubemap pano_cubemap
place magick/magick magick
