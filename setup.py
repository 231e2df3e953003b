"""pip install . (or pip wheel .): builds the oskel Python module with the
project's CMake build (target oskel_python) and installs it as the
top-level extension module `oskel`.

Environment:
  OSKEL_CMAKE_BUILD_DIR   an existing CMake build folder of this tree to
                          build the module in (then only what changed is
                          rebuilt); by default a fresh folder below build/
  CMAKE_BUILD_PARALLEL_LEVEL  compile jobs (default: the processors, at most 6)
"""
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))


def project_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"project\(oskel VERSION ([0-9.]+)", f.read())
    if match is None:
        raise RuntimeError("CMakeLists.txt names no project version")
    return match.group(1)


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = os.environ.get("OSKEL_CMAKE_BUILD_DIR")
        if not build_dir:
            build_dir = os.path.join(HERE, "build", "pip")
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            subprocess.run(["cmake", "-S", HERE, "-B", build_dir, *generator,
                            "-DCMAKE_BUILD_TYPE=Release",
                            "-DOSKEL_BUILD_PYTHON=ON",
                            "-DOSKEL_BUILD_TESTS=OFF",
                            "-DOSKEL_BUILD_BENCHMARKS=OFF",
                            "-DPython3_EXECUTABLE=" + sys.executable],
                           check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(6, os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", build_dir, "--target", "oskel_python", "-j", jobs], check=True)
        built = [f for f in os.listdir(os.path.join(build_dir, "python"))
                 if f.startswith("oskel.") and f.endswith(".so")]
        if len(built) != 1:
            raise RuntimeError("expected one oskel module in %s/python, found %s" % (build_dir, built))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(os.path.join(build_dir, "python", built[0]), target)


# setuptools' own records go below build/, not into the source tree.
os.makedirs(os.path.join(HERE, "build"), exist_ok=True)

setup(
    name="oskel",
    version=project_version(),
    description="Oskel waveform tools: PAPR reduction, waveform files and rate planning",
    python_requires=">=3.9",
    install_requires=["numpy"],
    ext_modules=[CMakeExtension("oskel")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
    options={"egg_info": {"egg_base": os.path.relpath(os.path.join(HERE, "build"))}},
)
