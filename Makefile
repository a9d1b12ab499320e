# The two commands of the README: `make test` and `make demo`. Both set up a
# fresh machine first (Debian packages, .venv, the package built and installed).
# The .venv holds the build requirements and pip builds without isolation in
# the fixed folder build/wheel, so CMake sees the same paths every time and a
# rebuild compiles only what changed; `make check T=<test file>` is the short
# loop: rebuild, install, run one test file.
SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
BUILD := build/wheel
DEB_PACKAGES := g++ cmake ninja-build pkg-config python3-venv python3-dev openssl patch \
	libcurl4-openssl-dev libssl-dev libasio-dev libspdlog-dev libgtest-dev
PYTHON ?= python3
JOBS ?= $(shell nproc)

.PHONY: all setup deps venv install test test-cpp test-py check clang-format format format-check sanitize-build test-sanitize fuzz-bindings fuzz-mutants test-tsan test-pythons exit-matrix exit-matrix-sample debian-chroot test-debian stubs fuzz demo bench clean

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

# pyproject.toml's build requirements, installed into the .venv (again when they change);
# the commas between them go, those inside a version bound stay.
BUILD_REQUIRES := $(shell sed -n 's/^requires = \[\(.*\)\]$$/\1/p' pyproject.toml | sed 's/",/"/g')
REQUIREMENTS_STAMP := $(VENV)/.build-requirements

$(PY):
	$(PYTHON) -m venv $(VENV)

$(REQUIREMENTS_STAMP): pyproject.toml | $(PY)
	$(PY) -m pip install --quiet --upgrade pip $(BUILD_REQUIRES)
	touch $@

venv: $(REQUIREMENTS_STAMP)

# PIP_ISOLATION= (empty) builds as a user's plain `pip install .` does, in a
# fresh isolated environment (test-pythons does so).
PIP_ISOLATION ?= --no-build-isolation
PIP_INSTALL = CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(PY) -m pip install --quiet $(PIP_ISOLATION)

install: deps venv
	$(PIP_INSTALL) ".[test]" --config-settings=build-dir=$(BUILD) --config-settings=cmake.define.KORVANE_TESTS=ON

setup: install

test-cpp:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 120

# T narrows the Python tests: a file, file::test, or any pytest arguments.
test-py:
	cd tests && ../$(VENV)/bin/pytest -q -ra $(T)

# The short loop: rebuild what changed, install it, run the Python tests T names.
check: install
	@$(MAKE) --no-print-directory test-py

test: install
	@status=0; $(MAKE) --no-print-directory test-cpp || status=1; \
	$(MAKE) --no-print-directory test-py || status=1; exit $$status

# The C++ sources laid out as .clang-format says. clang-format-19 is the
# version Debian 12 and 13 both carry, so every machine formats alike;
# installed if missing. `make format` rewrites the files in place.
CLANG_FORMAT := clang-format-19
CXX_SOURCES = find cpp -name "*.cpp" -o -name "*.hpp"
clang-format:
	@command -v $(CLANG_FORMAT) >/dev/null || { sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
	  $$sudo apt-get update && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y --no-install-recommends $(CLANG_FORMAT); }

format-check: clang-format
	@$(CXX_SOURCES) | xargs $(CLANG_FORMAT) --dry-run --Werror

format: clang-format
	@$(CXX_SOURCES) | xargs $(CLANG_FORMAT) -i

# AddressSanitizer and UndefinedBehaviorSanitizer, stopping at the first
# finding, in a build folder of its own; the Python tests import its pkg/
# tree. The interpreter is not instrumented, so the runtime (and the C++
# library whose throw it intercepts) is preloaded and Python's allocator handed
# to malloc. Leaks are not reported: the interpreter and OpenSSL keep global
# state until exit. AddressSanitizer's reports go to $(SANITIZE_BUILD)/report.*
# and are shown when a run fails; UndefinedBehaviorSanitizer's go to stderr
# whatever its log_path says, so pytest captures only Python's own streams and
# leaves the process's stderr to the log, where a report that ends the run stays.
SANITIZE_BUILD := build/sanitize
SANITIZE_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
SANITIZE_REPORT = log_path=$(abspath $(SANITIZE_BUILD))/report
SANITIZE_ENV = ASAN_OPTIONS=detect_leaks=0:$(SANITIZE_REPORT) UBSAN_OPTIONS=print_stacktrace=1:$(SANITIZE_REPORT)
SANITIZE_PRELOAD = $$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)
SANITIZE_PYTHON = PYTHONMALLOC=malloc PYTHONPATH=$(abspath $(SANITIZE_BUILD))/pkg
sanitize-build: install
	cmake -S . -B $(SANITIZE_BUILD) -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -DKORVANE_TESTS=ON -DKORVANE_STUBS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(SANITIZE_FLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$(SANITIZE_FLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="$(SANITIZE_FLAGS)"
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)

test-sanitize: sanitize-build
	@rm -f $(SANITIZE_BUILD)/report.*; status=0; \
	$(SANITIZE_ENV) ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS) --timeout 300 || status=1; \
	(cd tests && $(SANITIZE_ENV) $(SANITIZE_PYTHON) LD_PRELOAD="$(SANITIZE_PRELOAD)" \
	  ../$(VENV)/bin/pytest -q -ra --capture=sys) || status=1; \
	if ls $(SANITIZE_BUILD)/report.* >/dev/null 2>&1; then cat $(SANITIZE_BUILD)/report.*; status=1; fi; \
	exit $$status

# The binding layer's fuzz target (tests/fuzz/), against the sanitizer build,
# for FUZZ_BINDINGS_SECONDS, run by tests/fuzz/run.sh: uniformly random
# inputs (FUZZ_BINDINGS_MODE=random, which finds more per second), or atheris's
# libFuzzer (engine) guided by Python coverage of the target (the modules are
# built by gcc, without libFuzzer's coverage); installs atheris into the .venv
# where missing. gcc's ASan runtime defines libFuzzer's coverage entry points
# too, so a small library preloaded before it (tests/fuzz/coverage_forward.c)
# passes them on to atheris's libFuzzer. New inputs go to
# $(FUZZ_BINDINGS)/corpus/ (the checked-in seeds are only read), a crashing
# input to $(FUZZ_BINDINGS)/findings/, the run's output, with the sanitizer's
# report, to $(FUZZ_BINDINGS)/log, whose end is shown when the run fails.
FUZZ_BINDINGS := $(SANITIZE_BUILD)/fuzz-bindings
FUZZ_BINDINGS_SECONDS ?= 1800
FUZZ_BINDINGS_MODE ?= random
$(FUZZ_BINDINGS)/coverage_forward.so: tests/fuzz/coverage_forward.c
	@mkdir -p $(dir $@)
	$(CC) -O2 -shared -fPIC -o $@ $< -ldl

fuzz-bindings: sanitize-build $(FUZZ_BINDINGS)/coverage_forward.so
	@$(PY) -c "import atheris" 2>/dev/null || $(PY) -m pip install --quiet atheris
	@result=$$(CXX=$(CXX) COVERAGE_FORWARD=$(FUZZ_BINDINGS)/coverage_forward.so tests/fuzz/run.sh \
	  $(SANITIZE_BUILD)/pkg $(FUZZ_BINDINGS_SECONDS) $(FUZZ_BINDINGS) $(FUZZ_BINDINGS_MODE)); status=$$?; \
	echo "fuzz-bindings: $$result"; \
	if [ $$status -ne 0 ]; then tail -n 80 $(FUZZ_BINDINGS)/log; ls $(FUZZ_BINDINGS)/findings; fi; \
	exit $$status

# The fuzzer's mutation score (tests/fuzz/mutants/score.sh): each mutant of
# tests/fuzz/mutants/ built on the sanitizer build in a copy of the tree
# (build/mutants/), then FUZZ_MUTANTS_RUNS runs of FUZZ_MUTANTS_SECONDS (the
# CI step's budget, as .ci/run gives it) on each, three at a time; prints the
# table. MUTANTS="a b" scores only those.
FUZZ_MUTANTS_RUNS ?= 3
FUZZ_MUTANTS_SECONDS ?= 180
fuzz-mutants: install $(FUZZ_BINDINGS)/coverage_forward.so
	@$(PY) -c "import atheris" 2>/dev/null || $(PY) -m pip install --quiet atheris
	@status=0; JOBS=$(JOBS) tests/fuzz/mutants/score.sh build || status=1; \
	CXX=$(CXX) COVERAGE_FORWARD=$(FUZZ_BINDINGS)/coverage_forward.so RUNS=$(FUZZ_MUTANTS_RUNS) \
	  SECONDS_EACH=$(FUZZ_MUTANTS_SECONDS) MODE=$(FUZZ_BINDINGS_MODE) tests/fuzz/mutants/score.sh run || status=1; \
	exit $$status

# ThreadSanitizer on the C++ core and its GoogleTest programs, in a build
# folder of its own; no extension module is built (the interpreter is not
# instrumented, so its threads would only bring false reports). What is not a
# race is suppressed in cpp/tests/thread_sanitizer.supp, with the reason.
# Reports go to $(TSAN_BUILD)/report.* and are shown when a run fails.
TSAN_BUILD := build/tsan
TSAN_FLAGS := -fsanitize=thread -fno-omit-frame-pointer
TSAN_ENV = TSAN_OPTIONS=suppressions=$(abspath cpp/tests/thread_sanitizer.supp):second_deadlock_stack=1:log_path=$(abspath $(TSAN_BUILD))/report
test-tsan: deps venv
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -DKORVANE_TESTS=ON -DKORVANE_STUBS=OFF -DKORVANE_MODULES=none -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS="$(TSAN_FLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(TSAN_FLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="$(TSAN_FLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="$(TSAN_FLAGS)"
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	@rm -f $(TSAN_BUILD)/report.*; status=0; \
	$(TSAN_ENV) ctest --test-dir $(TSAN_BUILD) --output-on-failure -j $(JOBS) --timeout 300 || status=1; \
	if ls $(TSAN_BUILD)/report.* >/dev/null 2>&1; then cat $(TSAN_BUILD)/report.*; status=1; fi; \
	exit $$status

# The reference stubs (stubs/korvane) refreshed from the built package; the
# test stubs_match_reference fails until they match the package's surface.
stubs: install
	rm -rf stubs/korvane
	cd $(BUILD)/pkg && find korvane -name "*.pyi" -o -name py.typed | xargs cp --parents -t $(CURDIR)/stubs

# `make test` (ctest and pytest) on other CPython releases this machine has (on
# PATH, or installed through pyenv), each in a venv and build folder of its own
# (build/py<version>), built as a user's plain `pip install .` builds it; an
# absent version is skipped. CI gives it the oldest the README promises; the
# newest run in the Debian testing chroot below.
TEST_PYTHONS ?= 3.10
# Inside a loop over versions $$v: sets py to that CPython (on PATH, or installed through pyenv), or
# skips the version.
FIND_PYTHON = py=$$(command -v python$$v); \
	  if ! { [ -n "$$py" ] && $$py -c "" 2>/dev/null; }; then \
	    py=$$(ls -d $$(pyenv root 2>/dev/null)/versions/$$v.*/bin/python$$v 2>/dev/null | sort -V | tail -1); fi; \
	  if [ -z "$$py" ]; then echo "Python $$v: not on this machine, skipped"; continue; fi; \
	  echo "Python $$v: $$($$py --version)"
test-pythons: deps
	@for v in $(TEST_PYTHONS); do \
	  $(FIND_PYTHON); \
	  $(MAKE) --no-print-directory test PYTHON=$$py VENV=build/py$$v/venv BUILD=build/py$$v/wheel \
	    PIP_ISOLATION= || exit 1; \
	done

# The exit matrix (tests/exit_matrix/): every public operation called by daemon threads while the
# main thread returns, on each of EXIT_MATRIX_PYTHONS built as test-pythons builds it, RUNS runs
# per cell, JOBS at once; CELLS narrows it to the cells whose "module:operation mode" matches the
# glob (CELLS='*HomeFeed.query* waiting'). Every version runs; the status is 1 if any cell failed.
EXIT_MATRIX_PYTHONS ?= 3.10 3.11 3.13
RUNS ?= 3
CELLS ?= *
exit-matrix: deps
	@status=0; for v in $(EXIT_MATRIX_PYTHONS); do \
	  $(FIND_PYTHON); \
	  $(MAKE) --no-print-directory install PYTHON=$$py VENV=build/py$$v/venv BUILD=build/py$$v/wheel \
	    PIP_ISOLATION= || exit 1; \
	  (cd tests && ../build/py$$v/venv/bin/python -m exit_matrix --runs $(RUNS) --cells '$(CELLS)' \
	    --jobs $(JOBS)) || status=1; \
	done; exit $$status

# CI's share of the exit matrix: one run of every cell on the .venv's CPython (about two minutes
# at four jobs).
exit-matrix-sample: install
	cd tests && ../$(PY) -m exit_matrix --runs 1 --jobs $(JOBS)

# The newest CPython releases on a current Debian: a Debian testing chroot
# made with debootstrap under $(DEBIAN_ROOT) (as root), with each of
# DEBIAN_PYTHONS and the build's packages, and `make test` run there on a copy
# of the tree for each. The testing archive's Release file may be past its
# valid-until date where the network serves a mirror's copy, so this chroot's
# apt skips that check; pip there uses this machine's certificate bundle.
DEBIAN_SUITE ?= testing
DEBIAN_MIRROR ?= http://deb.debian.org/debian
DEBIAN_PYTHONS ?= 3.14 3.15
DEBIAN_ROOT := build/debian-$(DEBIAN_SUITE)
DEBIAN_CERTS := /etc/ssl/certs/ca-certificates.crt
DEBIAN_ENV := env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
	SSL_CERT_FILE=$(DEBIAN_CERTS) PIP_CERT=$(DEBIAN_CERTS) REQUESTS_CA_BUNDLE=$(DEBIAN_CERTS) \
	PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_DEFAULT_TIMEOUT=180 DEBIAN_FRONTEND=noninteractive
$(DEBIAN_ROOT)/.ready:
	@[ "$$(id -u)" -eq 0 ] || { echo "debootstrap and chroot need root"; exit 1; }
	@command -v debootstrap >/dev/null || { apt-get update && \
	  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap; }
	rm -rf $(DEBIAN_ROOT) && mkdir -p $(dir $(DEBIAN_ROOT))
	debootstrap --variant=minbase $(DEBIAN_SUITE) $(DEBIAN_ROOT) $(DEBIAN_MIRROR)
	echo 'Acquire::Check-Valid-Until "false";' > $(DEBIAN_ROOT)/etc/apt/apt.conf.d/99no-valid-until
	chroot $(DEBIAN_ROOT) $(DEBIAN_ENV) apt-get update
	chroot $(DEBIAN_ROOT) $(DEBIAN_ENV) apt-get install -y --no-install-recommends make \
	  $(DEB_PACKAGES) $(foreach v,$(DEBIAN_PYTHONS),python$(v)-dev python$(v)-venv)
	touch $@

debian-chroot: $(DEBIAN_ROOT)/.ready

# The chroot's root (a mount point, so that the tests can make mount
# namespaces of their own there), /proc and /dev are mounted in a mount
# namespace of the run's own, so the mounts go with it however it ends.
test-debian: $(DEBIAN_ROOT)/.ready
	mkdir -p $(DEBIAN_ROOT)$(dir $(DEBIAN_CERTS)) && cp $(DEBIAN_CERTS) $(DEBIAN_ROOT)$(DEBIAN_CERTS)
	rm -rf $(DEBIAN_ROOT)/root/korvane && mkdir -p $(DEBIAN_ROOT)/root/korvane
	tar -C $(CURDIR) --exclude=./build --exclude=./$(VENV) --exclude=./logs --exclude=./.git -cf - . | \
	  tar -C $(DEBIAN_ROOT)/root/korvane -xf -
	@for v in $(DEBIAN_PYTHONS); do \
	  echo "Python $$v on Debian $(DEBIAN_SUITE): $$(chroot $(DEBIAN_ROOT) python$$v --version)"; \
	  unshare --mount sh -c 'mount --bind $(DEBIAN_ROOT) $(DEBIAN_ROOT) && \
	    mount -t proc proc $(DEBIAN_ROOT)/proc && mount --bind /dev $(DEBIAN_ROOT)/dev && \
	    exec chroot $(DEBIAN_ROOT) $(DEBIAN_ENV) make -C /root/korvane --no-print-directory test \
	      JOBS=$(JOBS) PYTHON=python'$$v' VENV=build/py'$$v'/venv BUILD=build/py'$$v'/wheel' || exit 1; \
	done

# Every fuzz target for FUZZ_SECONDS with libFuzzer, FUZZ_PARALLEL at a time.
# New inputs go to build/fuzz/corpus/<target>/ (the checked-in seeds are only
# read), findings to build/fuzz/findings/, logs to build/fuzz/logs/.
FUZZ_BUILD := build/fuzz
FUZZ_SECONDS ?= 60
FUZZ_PARALLEL ?= 3
FUZZ_FLAGS := -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer -g
fuzz: deps venv
	@command -v clang++ >/dev/null || { sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
	  $$sudo apt-get update && DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y --no-install-recommends clang; }
	@major=$$(clang++ -dumpversion | cut -d. -f1); dpkg-query -W -f='$${Status}' libclang-rt-$$major-dev 2>/dev/null | \
	  grep -q "ok installed" || { sudo=""; [ "$$(id -u)" -eq 0 ] || sudo=sudo; \
	  DEBIAN_FRONTEND=noninteractive $$sudo apt-get install -y --no-install-recommends libclang-rt-$$major-dev; }
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -G Ninja -DPython_EXECUTABLE=$(abspath $(PY)) \
	  -DKORVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$(FUZZ_FLAGS)" \
	  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	@mkdir -p $(FUZZ_BUILD)/findings $(FUZZ_BUILD)/logs
	@ls $(FUZZ_BUILD)/fuzz/*_fuzz | xargs -P $(FUZZ_PARALLEL) -I{} sh -c 'n=$$(basename {} _fuzz); \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$n; ASAN_OPTIONS=leak_check_at_exit=0 {} -max_total_time=$(FUZZ_SECONDS) \
	    -print_final_stats=1 -artifact_prefix=$(FUZZ_BUILD)/findings/$$n- $(FUZZ_BUILD)/corpus/$$n \
	    cpp/fuzz/corpus/$$n > $(FUZZ_BUILD)/logs/$$n.log 2>&1; status=$$?; \
	  echo "$$n: $$(grep -o "number_of_executed_units: *[0-9]*" $(FUZZ_BUILD)/logs/$$n.log | grep -o "[0-9]*$$") executions, exit $$status"; \
	  exit $$status'

demo: install
	$(PY) examples/quickstart.py

bench: install
	$(PIP_INSTALL) ".[bench]" --config-settings=cmake.define.KORVANE_TESTS=ON
	for b in bench/*.py; do $(PY) $$b || exit 1; done

clean:
	rm -rf build $(VENV)
