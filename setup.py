"""Builds the _dmfx extension with the project's CMake (only that target,
no tests) and puts it into the dmfx package; pyproject.toml holds the rest.

The CMake build folder is DMFX_CMAKE_BUILD_DIR if set (a build reused
between installs: only what changed is rebuilt), else build/python under
the source. CMake finds the Python it builds for from the interpreter that
runs this file."""

import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "CMakeLists.txt")) as f:
        return re.search(r"project\(\S+\s+VERSION\s+([0-9.]+)", f.read()).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = os.environ.get("DMFX_CMAKE_BUILD_DIR") or os.path.join(HERE, "build", "python")
        configure = ["cmake", "-S", HERE, "-B", build, "-DCMAKE_BUILD_TYPE=Release", "-DDM_BUILD_TESTS=OFF",
                     "-DDM_BUILD_PYTHON=ON", f"-DPython_EXECUTABLE={sys.executable}"]
        if shutil.which("ccache"):
            configure += ["-DCMAKE_CXX_COMPILER_LAUNCHER=ccache", "-DCMAKE_C_COMPILER_LAUNCHER=ccache"]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        subprocess.run(["cmake", "--build", build, "--target", "_dmfx", "-j", jobs], check=True)
        built = os.path.join(build, "hosts", "python", "dmfx")
        module = next(n for n in os.listdir(built) if n.startswith("_dmfx") and n.endswith(".so"))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(built, module), target)
        # The stub and its marker, written by the build from the catalogue.
        for name in ("__init__.pyi", "py.typed"):
            shutil.copyfile(os.path.join(built, name), os.path.join(os.path.dirname(target), name))


setup(version=project_version(), ext_modules=[Extension("dmfx._dmfx", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
