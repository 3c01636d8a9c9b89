#!/usr/bin/env bash
# pip install . from the source into a fresh venv, then the package imported
# from another folder: what a user gets. usage: pip_install_test.sh SOURCE PYTHON CMAKE_BUILD_DIR
# The CMake build folder is kept between runs (DMFX_CMAKE_BUILD_DIR) so that
# only what changed is rebuilt; the venv and pip's copies go with the run.
set -euo pipefail
source_dir=$1 python=$2 build_dir=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$python" -m venv --system-site-packages "$scratch/venv"
# Offline: Debian's setuptools and wheel (the venv sees them) build it.
DMFX_CMAKE_BUILD_DIR="$build_dir" PIP_NO_INDEX=1 PIP_CACHE_DIR="$scratch/cache" \
  "$scratch/venv/bin/pip" install -q --no-build-isolation --no-deps "$source_dir"
rm -rf "$source_dir/hosts/python/dmfx.egg-info"
cd "$scratch"
"$scratch/venv/bin/python" - "$scratch" "$source_dir" <<'PY'
import os, re, sys
import numpy as np
import dmfx
scratch, source = sys.argv[1], sys.argv[2]
assert dmfx.__file__.startswith(os.path.join(scratch, "venv")), dmfx.__file__
with open(os.path.join(source, "CMakeLists.txt")) as f:
    version = re.search(r"project\(\S+\s+VERSION\s+([0-9.]+)", f.read()).group(1)
assert dmfx.__version__ == version, (dmfx.__version__, version)
for name in ("__init__.pyi", "py.typed"):
    assert os.path.exists(os.path.join(os.path.dirname(dmfx.__file__), name)), name
noise = (np.random.default_rng(1).standard_normal((2, 4800)) * 0.1).astype(np.float32)
out = dmfx.Modaline(preset="Octave bells", fundamental_frequency=220)(noise, 48000)
assert out.shape[0] == 2 and out.shape[1] >= 4800 and np.abs(out).max() > 0.25
print("installed", dmfx.__version__, "at", os.path.dirname(dmfx.__file__))
PY
