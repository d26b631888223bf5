# The few commands a person types; CMake does the building.
BUILD ?= build
# Debian's Python, which the setup installs, not one from a home.
TOOLCHAIN = -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/i686-w64-mingw32.cmake -DPython3_EXECUTABLE=/usr/bin/python3

.PHONY: all release tests setup setup-release test demo bench clean

all: release tests

# Everything the tests, the demo and the benchmark need; the release alone
# needs only the cross compilers, CMake and Python.
setup:
	@scripts/setup.sh test

setup-release:
	@scripts/setup.sh release

# configure TREE, CMAKE_ARGS: a tree is configured anew, from nothing, until
# one configure has gone through: a failed one leaves no stamp behind.
configure = test -f $(BUILD)/$(1)/.configured || { \
    cmake --fresh -S . -B $(BUILD)/$(1) $(TOOLCHAIN) $(2) && touch $(BUILD)/$(1)/.configured; }

# The release, dist/OLMKill.exe.
release: setup-release
	@$(call configure,release,-DMINGW_THREADS=win32 -DOLMKILL_TESTS=OFF)
	cmake --build $(BUILD)/release -j2

# The test programs, cross-built for i686 like the release.
tests: setup
	@$(call configure,tests,-DMINGW_THREADS=posix -DOLMKILL_TESTS=ON \
	    -DOLMKILL_RELEASE_TREE=$(abspath $(BUILD))/release)
	cmake --build $(BUILD)/tests -j2

test: setup release tests
	scripts/test.sh $(BUILD)/tests

# The release on a demo kit in a fresh Wine prefix; the driver comes with the tests.
demo: setup release tests
	scripts/demo.sh $(BUILD)

# The self-removal script's wait loop and its time to finish, over several runs.
bench: setup release tests
	scripts/bench-self-removal.sh $(BUILD)

clean:
	rm -rf $(BUILD) dist
