"""The Python module pondmice, built by the project's own CMake build (src/python):
`pip install --no-build-isolation .` from the checkout, offline, with Debian's setuptools,
pybind11 and numpy. setuptools' files go to build-python/, beside the other builds."""

import glob
import os
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.join(ROOT, "build-python")


class CMakeBuild(build_ext):
    """Configures the project for this interpreter and builds only the module's target."""

    def build_extension(self, ext):
        tree = os.path.join(os.path.abspath(self.build_temp), "cmake")
        subprocess.run(["cmake", "-S", ROOT, "-B", tree, "-G", "Ninja", "--log-level=WARNING",
                        "-DCMAKE_BUILD_TYPE=Release", "-DPONDMICE_TESTS=OFF",
                        "-DPONDMICE_BENCH=OFF", f"-DPython_EXECUTABLE={sys.executable}"],
                       check=True)
        subprocess.run(["cmake", "--build", tree, "--target", "pondmice_python"], check=True)
        built = glob.glob(os.path.join(tree, "python", "pondmice", "_pondmice*.so"))
        if len(built) != 1:
            raise RuntimeError(f"the build made {built} in place of one _pondmice module")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)


os.makedirs(BUILD, exist_ok=True)
setup(
    packages=["pondmice"],
    package_dir={"": "src/python"},
    package_data={"pondmice": ["__init__.pyi", "py.typed"]},
    ext_modules=[Extension("pondmice._pondmice", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": BUILD}, "egg_info": {"egg_base": BUILD}},
    zip_safe=False,
)
