"""Builds the vorlane_gbc module with the library's C++ sources compiled into it (see pyproject.toml).

The sources, the public header and the version are those of the repository around this folder,
so the module is always the library of the same checkout.
"""
import os
import pathlib
import re

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent


version = re.search(r"project\(vorlane_gbc VERSION (\d+)\.(\d+)\.(\d+)",
                    (ROOT / "CMakeLists.txt").read_text()).groups()
# Absolute paths: the objects of sources outside this folder then stay in setuptools' own
# temporary folder.
library_sources = sorted(str(p) for p in (ROOT / "lib").glob("*.cpp"))
# Four compilers at a time, or VORLANE_GBC_BUILD_JOBS.
ParallelCompile("VORLANE_GBC_BUILD_JOBS", default=4).install()

module = Pybind11Extension(
    "vorlane_gbc",
    [str(HERE / "vorlane_gbc_module.cpp")] + library_sources,
    include_dirs=[str(ROOT / "include"), str(ROOT / "lib")],
    define_macros=[
        ("VORLANE_GBC_VERSION_STRING", '"%s"' % ".".join(version)),
        ("VORLANE_GBC_VERSION_MAJOR", version[0]),
        ("VORLANE_GBC_VERSION_MINOR", version[1]),
        ("VORLANE_GBC_VERSION_PATCH", version[2]),
    ],
    cxx_std=17,
    # zlib gives the patch writers' CRC-32 (Debian: zlib1g-dev).
    libraries=["zlib" if os.name == "nt" else "z"],
    extra_link_args=[] if os.name == "nt" else ["-pthread"],
)

setup(
    name="vorlane_gbc",
    version=".".join(version),
    description="The block codec of the game's LZ format: decompress, compress, replace, scan",
    ext_modules=[module],
    cmdclass={"build_ext": build_ext},
    python_requires=">=3.7",
    zip_safe=False,
)
