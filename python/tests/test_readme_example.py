"""The README's Python example runs as written and prints what the README
shows."""
import os
import re
import subprocess
import sys

README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def test_readme_example_prints_what_the_readme_shows(tmp_path):
    with open(README, encoding="utf-8") as f:
        section = f.read().split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    code, shown = re.search(r"```python\n(.*?)```\s*```\n(.*?)```", section, re.S).groups()
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path)
    assert run.returncode == 0, run.stderr
    printed = run.stdout.splitlines()
    # The plot line depends on whether matplotlib is installed.
    assert [line for line in printed if not line.startswith("CCDF plot")] == [
        line for line in shown.splitlines() if not line.startswith("CCDF plot")]
    assert (tmp_path / "clipped.wv").exists()
