"""cmake --install puts a module that imports, with the project's version,
below the prefix given."""
import os
import subprocess
import sys

from support import built


def test_installed_module_imports_from_the_prefix(tmp_path):
    build = built("OSKEL_BUILD_DIR")
    subprocess.run([os.environ["OSKEL_CMAKE"], "--install", build, "--component", "python", "--prefix", tmp_path],
                   check=True, capture_output=True)
    modules = [os.path.join(d, f) for d, _, files in os.walk(tmp_path) for f in files if f.startswith("oskel.")]
    assert len(modules) == 1
    site = os.path.dirname(modules[0])
    environment = dict(os.environ, PYTHONPATH=site)
    run = subprocess.run([sys.executable, "-c", "import oskel, oskel.signal; print(oskel.__version__, oskel.__file__)"],
                         capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    version, path = run.stdout.split()
    assert version == os.environ["OSKEL_VERSION"]
    assert path == modules[0]


def test_pip_installs_a_module_that_imports_from_the_target(tmp_path):
    """pip install . through setup.py, into a target folder; the CMake build
    of this test run is reused, so only the packaging runs."""
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    target = tmp_path / "site"
    environment = dict(os.environ, OSKEL_CMAKE_BUILD_DIR=built("OSKEL_BUILD_DIR"), PIP_NO_INDEX="1")
    pip = subprocess.run([sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--quiet",
                          "--target", str(target), source], capture_output=True, text=True, env=environment)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    modules = sorted(p.name for p in target.iterdir() if p.name.startswith("oskel"))
    assert len(modules) == 2 and modules[0].startswith("oskel-" + os.environ["OSKEL_VERSION"] + ".dist-info")
    environment = dict(os.environ, PYTHONPATH=str(target))
    run = subprocess.run([sys.executable, "-c", "import oskel, oskel.signal; print(oskel.__version__, oskel.__file__)"],
                         capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    version, path = run.stdout.split()
    assert version == os.environ["OSKEL_VERSION"]
    assert path == str(target / modules[1])


def test_pip_installs_into_an_environment_that_imports_without_a_path(tmp_path):
    """pip install . in a virtual environment that sees the system's numpy:
    its interpreter imports the module with no PYTHONPATH."""
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(tmp_path / "env")], check=True,
                   capture_output=True)
    python = str(tmp_path / "env" / "bin" / "python")
    environment = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    environment.update(OSKEL_CMAKE_BUILD_DIR=built("OSKEL_BUILD_DIR"), PIP_NO_INDEX="1")
    pip = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--quiet", source],
                         capture_output=True, text=True, env=environment)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    run = subprocess.run([python, "-c", "import oskel, numpy; print(oskel.__version__, oskel.__file__)"],
                         capture_output=True, text=True, env=environment, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    version, path = run.stdout.split()
    assert version == os.environ["OSKEL_VERSION"]
    assert path.startswith(str(tmp_path / "env" / "lib"))


def test_the_module_shows_only_its_entry_point():
    import oskel
    listing = subprocess.run(["nm", "-D", "--defined-only", oskel.__file__], check=True, capture_output=True,
                             text=True).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit_oskel"]
