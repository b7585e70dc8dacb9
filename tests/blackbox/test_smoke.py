import subprocess


def test_version_prints_and_exits_zero(corvane_bin):
    done = subprocess.run([corvane_bin, "version"], capture_output=True, text=True, timeout=30)
    assert done.returncode == 0
    assert done.stdout.startswith("corvane ")


def test_python_module_imports():
    import corvane

    assert corvane.__version__
