# The two commands of the README: `make test` and `make demo`. Both set up a
# fresh machine first (Debian packages, .venv, the package built and installed).
SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
BUILD := build/wheel
DEB_PACKAGES := g++ cmake ninja-build pkg-config python3-venv python3-dev openssl \
	libcurl4-openssl-dev libssl-dev libasio-dev nlohmann-json3-dev libspdlog-dev libgtest-dev
PYTHON ?= python3
JOBS ?= $(shell nproc)

.PHONY: all setup deps venv install test test-cpp test-py demo bench clean

all: test

deps:
	@missing=""; for p in $(DEB_PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
	  $$sudo apt-get update && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y --no-install-recommends $$missing; \
	fi

$(PY):
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip nanobind

venv: $(PY)

install: deps venv
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install --quiet ".[test]" \
	  --config-settings=cmake.define.KORVANE_TESTS=ON

setup: install

test-cpp:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 120

test-py:
	cd tests && ../$(VENV)/bin/pytest -q -ra

test: install
	@status=0; $(MAKE) --no-print-directory test-cpp || status=1; \
	$(MAKE) --no-print-directory test-py || status=1; exit $$status

demo: install
	$(PY) examples/quickstart.py

bench: install
	$(PY) -m pip install --quiet ".[bench]" --config-settings=cmake.define.KORVANE_TESTS=ON
	for b in bench/*.py; do $(PY) $$b || exit 1; done

clean:
	rm -rf build $(VENV)
