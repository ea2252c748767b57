# The two commands of the README: `make run` and `make test`. Both install
# what is missing first (Debian packages, see scripts/deps.sh).
BUILD ?= build
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

.PHONY: all deps build run test fuzz sanitize bench view sample clean

all: build

deps:
	@bash scripts/deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(BUILD) -j$(JOBS)

# The summary of the bundled sample photo.
run: build
	./$(BUILD)/exif-summary/Vintrel samples/sample.jpg

# Every test: unit, host and end-to-end tests, then everything that needs no
# host library built for 32-bit big-endian PowerPC and run under qemu.
test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)
	bash scripts/test-ppc.sh

# The decoder under libFuzzer with AddressSanitizer and UBSan.
fuzz: deps
	JOBS=$(JOBS) bash scripts/fuzz.sh $(FUZZ_SECONDS)

# The unit tests under AddressSanitizer and UBSan.
sanitize: deps
	JOBS=$(JOBS) bash scripts/sanitize.sh

# Speed and memory beside the peer tools; not part of the tests.
bench: build
	bash bench/run.sh

# The bundled sample in the picture viewer.
view: build
	bash scripts/view-sample.sh

# Writes samples/sample.jpg anew.
sample: build
	BUILD_DIR=$(BUILD) bash scripts/make-sample.sh

clean:
	rm -rf $(BUILD) build-ppc build-fuzz build-asan
