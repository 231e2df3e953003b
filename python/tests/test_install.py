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


def test_the_module_shows_only_its_entry_point():
    import oskel
    listing = subprocess.run(["nm", "-D", "--defined-only", oskel.__file__], check=True, capture_output=True,
                             text=True).stdout
    assert [line.split()[-1] for line in listing.splitlines()] == ["PyInit_oskel"]
