"""Every module of the package imported again once its sys.modules entry is gone: it works or
raises ImportError, and never ends the interpreter."""
import importlib
import pkgutil
import subprocess
import sys
import textwrap

import pytest

import korvane


def package_modules():
    names = []
    for package in ["korvane", *(f"korvane.{m.name}" for m in pkgutil.iter_modules(korvane.__path__) if m.ispkg)]:
        found = importlib.import_module(package)
        names += [f"{package}.{m.name}" for m in pkgutil.iter_modules(found.__path__) if not m.ispkg]
    return [name for name in names if not name.endswith("libkorvane_core")]


@pytest.mark.parametrize("name", package_modules())
def test_a_module_imported_again_works_or_raises_import_error(name):
    script = textwrap.dedent(f"""
        import importlib, sys
        importlib.import_module({name!r})
        del sys.modules[{name!r}]
        try:
            importlib.import_module({name!r})
        except ImportError:
            pass
        print("imported")
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert (done.returncode, done.stdout.strip()) == (0, "imported"), done.stderr[-2000:]
