#!/usr/bin/env bash
# Builds the libraries of the Windows x86-64 program with Debian's MinGW-w64
# compiler, from Debian's own source packages, into a prefix kept outside
# the clone: the first run takes about ten minutes, every later build and
# every clone reuses it. Prints the prefix on its last line.
#
#   scripts/win64-prefix.sh            build when missing, print the prefix
#   VISTAMAT_WIN64_CACHE=DIR ...       keep prefixes under DIR instead of
#                                      ~/.cache/vistamat
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/install-deps.sh" "$here/debian-packages-win64.txt" >&2

# Source package and the Debian version whose source is built; a new
# Debian version, or a new recipe number when the build steps below change,
# makes a new prefix.
recipe=1
packages=(openssl expat libjpeg-turbo glfw3 imgui googletest asio)
versions=()
for pkg in "${packages[@]}"; do
    v=$(apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -1 || true)
    if [ -z "$v" ]; then
        v=none
    fi
    versions+=("$pkg=$v")
done
key=$(printf '%s\n' "recipe=$recipe" "${versions[@]}" | sha256sum | cut -c1-12)
cache=${VISTAMAT_WIN64_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vistamat}
prefix="$cache/win64-deps-$key"

if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then as_root=(); else as_root=(sudo); fi

# apt-get source needs a deb-src entry for the archive the machine already
# uses; it is added once, next to the deb entry it mirrors.
if ! apt-cache showsrc openssl >/dev/null 2>&1 || [ "${versions[0]}" = "openssl=none" ]; then
    src_list=/etc/apt/sources.list.d/vistamat-deb-src.sources
    echo "Adding deb-src entries for Debian's source packages: $src_list" >&2
    sources=$(cat /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    if [ -z "$sources" ]; then
        echo "error: no /etc/apt/sources.list.d/debian.sources to mirror for deb-src" >&2
        exit 1
    fi
    printf '%s\n' "$sources" | sed 's/^Types: deb$/Types: deb-src/' | "${as_root[@]}" tee "$src_list" >/dev/null
    "${as_root[@]}" apt-get update -q >&2
    exec "$0" "$@"
fi

# Each library is marked done in the prefix, so that a run cut short (a
# failed download) starts again where it stopped.
work="$cache/win64-work-$key"
mkdir -p "$work" "$prefix"
cd "$work"
done_mark() { [ -f "$prefix/.done-$1" ]; }
mark_done() { touch "$prefix/.done-$1"; }

jobs=$(nproc)
host=x86_64-w64-mingw32
toolchain="$here/../cmake/x86_64-w64-mingw32.cmake"

unpack() {
    local pkg=$1
    # The security archive may answer 404 for the .dsc while the orig
    # tarball arrives, which is all that is built here.
    (mkdir -p "dl-$pkg" && cd "dl-$pkg" && apt-get source --download-only "$pkg" >&2) || true
    local orig
    orig=$(ls "dl-$pkg"/*.orig.tar.* 2>/dev/null | grep -v '\.asc$' | head -1 || true)
    if [ -z "$orig" ]; then
        echo "error: no source tarball of $pkg downloaded" >&2
        exit 1
    fi
    rm -rf "src-$pkg"
    mkdir -p "src-$pkg"
    tar -xf "$orig" -C "src-$pkg" --strip-components=1
    echo "$work/src-$pkg"
}

cmake_build() {
    local src=$1
    shift
    cmake -S "$src" -B "$src/_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF "$@" >&2
    cmake --build "$src/_build" -j "$jobs" >&2
    cmake --install "$src/_build" >&2
}

echo "Building the Windows libraries into $prefix (about ten minutes, once)" >&2

if ! done_mark openssl; then
    src=$(unpack openssl)
    (cd "$src" && ./Configure mingw64 --cross-compile-prefix=$host- --prefix="$prefix" --libdir=lib \
        no-shared no-tests no-engine no-module no-legacy >&2 &&
        make -j "$jobs" build_libs >&2 && make install_dev >&2)
    mark_done openssl
fi

if ! done_mark expat; then
    src=$(unpack expat)
    [ -f "$src/CMakeLists.txt" ] || src="$src/expat"
    cmake_build "$src" -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF \
        -DEXPAT_BUILD_TESTS=OFF -DEXPAT_BUILD_DOCS=OFF -DEXPAT_MSVC_STATIC_CRT=OFF
    mark_done expat
fi

if ! done_mark libjpeg-turbo; then
    src=$(unpack libjpeg-turbo)
    cmake_build "$src" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=ON -DCMAKE_SYSTEM_PROCESSOR=AMD64
    mark_done libjpeg-turbo
fi

if ! done_mark glfw3; then
    src=$(unpack glfw3)
    cmake_build "$src" -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF
    mark_done glfw3
fi

if ! done_mark googletest; then
    src=$(unpack googletest)
    cmake_build "$src" -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON -DBUILD_GMOCK=ON
    mark_done googletest
fi

# Asio is headers only: they are taken from the libasio-dev package built
# from the same source, whose tarball the archive does not always serve.
if ! done_mark asio; then
    rm -rf dl-asio && mkdir -p dl-asio
    (cd dl-asio && apt-get download libasio-dev >&2 && dpkg-deb -x libasio-dev_*.deb root)
    mkdir -p "$prefix/include"
    cp -r dl-asio/root/usr/include/asio dl-asio/root/usr/include/asio.hpp "$prefix/include/"
    mark_done asio
fi

# Dear ImGui ships no build of its own: the core, imgui_stdlib and the GLFW
# and OpenGL 3 back ends, compiled into one static library.
if ! done_mark imgui; then
src=$(unpack imgui)
mkdir -p "$prefix/include/imgui" "$src/_build"
(
    cd "$src"
    objs=()
    for f in imgui.cpp imgui_draw.cpp imgui_tables.cpp imgui_widgets.cpp imgui_demo.cpp misc/cpp/imgui_stdlib.cpp \
        backends/imgui_impl_glfw.cpp backends/imgui_impl_opengl3.cpp; do
        o="_build/$(basename "$f" .cpp).o"
        $host-g++-posix -std=c++17 -O2 -I. -Ibackends -I"$prefix/include" -DGLFW_INCLUDE_NONE -c "$f" -o "$o"
        objs+=("$o")
    done
    $host-ar rcs "$prefix/lib/libimgui.a" "${objs[@]}"
    cp imgui.h imconfig.h imgui_internal.h imstb_rectpack.h imstb_textedit.h imstb_truetype.h \
        misc/cpp/imgui_stdlib.h backends/imgui_impl_glfw.h backends/imgui_impl_opengl3.h \
        backends/imgui_impl_opengl3_loader.h "$prefix/include/imgui/"
) >&2
mark_done imgui
fi

printf '%s\n' "${versions[@]}" >"$prefix/versions.txt"
touch "$prefix/.complete"
rm -rf "$work"
echo "$prefix"
