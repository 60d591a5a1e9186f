# Thin wrapper over the CMake presets. Each target installs what is missing first.
JOBS ?= $(shell nproc)

.PHONY: test bench run deps clean

deps:
	@bash scripts/install-deps

# Tests run as many at a time as there are processors: they keep the
# processors busy rather than wait (on two, the suite's processor time is
# about twice its running time), so more at once ends no sooner and pushes
# the window checks' timed waits toward their limits.
test: deps
	cmake --preset ci >/dev/null
	cmake --build --preset ci -j $(JOBS)
	ctest --preset ci -j $(JOBS)

# The main job: the viewer window on the sample book written at build time
# (FILE=... opens another).
FILE ?= build/release/samples/kestrin-sample.bimx
run: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS) --target kestrin kestrin-cli kestrin-pdf pdfium sample-book
	build/release/bin/kestrin "$(FILE)"

bench: deps
	cmake --preset release >/dev/null
	cmake --build --preset release -j $(JOBS)
	# The shipped program is built this way: its tests must pass optimised too,
	# not only in the sanitized debug build of `make test`.
	ctest --test-dir build/release --output-on-failure -j $(JOBS)
	@set -e; for b in build/release/bench/*; do \
	  [ -x "$$b" ] || continue; echo "== $$b"; "$$b" --benchmark_counters_tabular=true; done

clean:
	rm -rf build
