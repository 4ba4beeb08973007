#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing pondmice need, when any
# is missing. Uses sudo when not run as root.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    # The formatting check of make test.
    clang-format git
    libsdl1.2-dev libsdl-image1.2-dev libsdl-gfx1.2-dev
    # The SDL 1.2 over SDL2 that other distributions ship; the tests run on it too.
    libsdl1.2-compat
    googletest libgtest-dev zlib1g-dev libxxhash-dev libzstd-dev
    # The fuzz targets: clang with its libFuzzer runtime.
    clang libclang-rt-14-dev
    # pondmice-lab: options, the manifest's JSON, PNG pictures; its tests read trees with
    # DendroPy, run sweeps with GNU parallel and plot them with matplotlib.
    libcli11-dev nlohmann-json3-dev libpng-dev parallel python3-dendropy python3-matplotlib
    # The diversity columns' test reads the run's tree with ete3 and Biopython too, and
    # compares every pair of genomes with NumPy.
    python3-ete3 python3-biopython python3-numpy
    # Studies: descriptions in TOML; their test runs a Slurm of its own (with munge), and
    # the plot tool reads the runs' CSVs with pandas and draws intervals from SciPy's t.
    libtomlplusplus-dev slurm-wlm munge python3-scipy python3-pandas
    # The assay: exact quantiles from Boost.Math; its test holds its p- and q-values to
    # SciPy's and statsmodels'.
    libboost-math-dev python3-statsmodels
    # The Python module: pybind11 and Python's headers, numpy for its views, pandas for its
    # tables; setuptools and pip (with venv) for `pip install .`; its notebooks run under
    # nbclient on ipykernel, one on a Dask cluster of its own.
    python3-dev python3-pybind11 pybind11-dev python3-numpy python3-pandas python3-setuptools
    python3-pip python3-venv python3-nbclient python3-ipykernel python3-distributed
    # End-to-end tests: an X server, real input, a window manager, screenshots.
    xvfb xauth xdotool openbox wmctrl imagemagick x11-utils python3
    # The font loader's fuzzer: clang with libFuzzer and the sanitizers.
    clang libclang-rt-14-dev
    # The browser build (make web) and its tests: Emscripten with its own SDL 1.2, Node to
    # run the world's tests in WebAssembly, and headless Chromium driven by Selenium.
    emscripten nodejs chromium chromium-driver python3-selenium
    # The guide as a site (make docs, with its search), the manual pages written from the
    # commands' help at build time, and man to read them in the install test.
    mkdocs help2man man-db
)
# The dish's chart library comes from npm when the page is built; Node from elsewhere (as
# NodeSource's) brings its own npm, which Debian's package would clash with.
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
