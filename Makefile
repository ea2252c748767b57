# The README's two commands, `make run` and `make test`, and the rest. Each
# target first installs the Debian packages it needs and that are missing
# (scripts/deps.sh names them, in groups, and which target needs which). On
# a machine without make, scripts/setup.sh installs make and then runs it.
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
PREFIX ?= /usr/local
DESTDIR ?=
# ON turns the warnings of the tests' builds (test, sanitize, fuzz) into
# errors; CI sets it.
WERROR ?= OFF

deps = bash scripts/deps.sh
# The build variants are CMakePresets.json's: release here, and sanitize,
# fuzz, ppc and bench in the scripts.
configure = cmake --preset release -B $(BUILD)
compile = cmake --build $(BUILD) -j$(JOBS)

.PHONY: all build run test fuzz sanitize bench view sample install uninstall deb clean

all: build

# The three programs.
build:
	@$(deps) --for $@
	$(configure)
	$(compile) --target Vintrel Korvane Pagomir

# The summary of the bundled sample photo.
run: build
	./$(BUILD)/exif-summary/Vintrel samples/sample.jpg

# Every test: unit, host and end-to-end tests, then everything that needs no
# host library built for 32-bit big-endian PowerPC and run under qemu.
test:
	@$(deps) --for $@
	$(configure) -DBUILD_TESTING=ON -DWERROR=$(WERROR)
	$(compile)
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	WERROR=$(WERROR) bash scripts/test-ppc.sh

# The fuzz targets under libFuzzer with AddressSanitizer and UBSan: the
# decoder, Korvane's ILBM reader, its picture header reads and its streaming
# picture readers, each for FUZZ_SECONDS.
fuzz:
	@$(deps) --for $@
	JOBS=$(JOBS) WERROR=$(WERROR) bash scripts/fuzz.sh $(FUZZ_SECONDS)

# The unit tests under AddressSanitizer and UBSan.
sanitize:
	@$(deps) --for $@
	JOBS=$(JOBS) WERROR=$(WERROR) bash scripts/sanitize.sh

# Speed and memory beside the peer tools; not part of the tests.
bench:
	@$(deps) --for $@
	$(configure)
	$(compile) --target Vintrel Korvane Pagomir
	bash bench/run.sh

# The bundled sample in the picture viewer.
view: build
	bash scripts/view-sample.sh

# Writes samples/sample.jpg anew (ImageMagick draws the picture).
sample:
	@$(deps) --for $@
	$(configure)
	BUILD_DIR=$(BUILD) bash scripts/make-sample.sh

# The programs, manual pages, README and desktop entry under PREFIX
# (default /usr/local), staged under DESTDIR when given.
install: build
	DESTDIR="$(if $(DESTDIR),$(abspath $(DESTDIR)))" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Removes exactly what the last `make install` put in place.
uninstall:
	cmake -DBUILD_DIR="$(abspath $(BUILD))" -P cmake/uninstall.cmake

# The Debian package camera-tools, in $(BUILD)/deb/.
deb:
	@$(deps) --for $@
	bash scripts/make-deb.sh $(BUILD)/deb

# Every build folder: $(BUILD), those of CMakePresets.json's presets (release,
# debug, sanitize, fuzz, ppc, bench) and the decoder's own sanitizer build.
clean:
	rm -rf $(BUILD) build build-debug build-asan build-asan-exif build-fuzz build-ppc build-bench
