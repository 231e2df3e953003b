#!/usr/bin/env bash
# Builds the oskel Python module and installs it for Debian's python3: into
# the interpreter's folder for locally installed modules (as root), or below
# PREFIX when one is given, then prints the PYTHONPATH line to use.
#   bash scripts/python.sh            # then: python3 -c "import oskel"
#   bash scripts/python.sh ~/oskel    # then: export PYTHONPATH=...
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target oskel_python
if [ $# -gt 0 ]; then
  cmake --install build/release --component python --prefix "$(realpath -m "$1")" >/dev/null
else
  cmake --install build/release --component python >/dev/null
fi
module=$(grep -m1 '/oskel\.' build/release/install_manifest_python.txt)
site=$(dirname "$module")
version=$(PYTHONPATH="$site" /usr/bin/python3 -c "import oskel; print(oskel.__version__)")
echo "oskel $version installed: $module"
if [ $# -gt 0 ]; then
  echo "export PYTHONPATH=$site\${PYTHONPATH:+:\$PYTHONPATH}"
fi
