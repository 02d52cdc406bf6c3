# The single entry point. `make run` and `make test` install what they need
# from Debian's packages first, so each works from a fresh clone.
BUILD_DIR ?= build
# The core's tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
ASAN_DIR ?= build-asan
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

DEPS := build-essential cmake pkg-config ninja-build qt6-base-dev qt6-qpa-plugins \
        libicu-dev libzip-dev libdeflate-dev libsimdjson-dev libxml2-dev libpugixml-dev libgtest-dev libgmock-dev \
        libsqlite3-dev libzstd-dev libxxhash-dev libpoppler-private-dev poppler-data \
        fonts-wqy-microhei python3 python3-xlib xvfb xauth librsvg2-bin icoutils desktop-file-utils \
        qt6-translations-l10n fonts-dejavu-core fonts-noto-cjk locales
# Independent readers of Word 97–2003 documents and of PDFs that the tests
# and the benchmarks compare the readers with; the program never runs them.
TEST_DEPS := antiword catdoc poppler-utils
BENCH_DEPS := ripgrep fortunes fortunes-zh gnuplot-nox bc python3 $(TEST_DEPS)
SCREENSHOT_DEPS := xvfb xauth imagemagick x11-utils
# clang 19 is the first whose C++23 mode takes libstdc++ 12's <expected>.
FUZZ_DEPS := clang-19 libclang-rt-19-dev
FUZZ_DIR ?= build-fuzz
FUZZ_TARGET ?= decoders_fuzz
FUZZ_SECONDS ?= 600
FUZZ_MAX_LEN ?= 4096

WINDOWS_BUILD_DIR ?= build-windows

.PHONY: run test test-asan deps test-deps build build-asan bench-deps bench fuzz screenshot clean windows-deps windows windows-test windows-screenshot

run: build
	./$(BUILD_DIR)/app/tarnel-text-search

test: build test-deps
	cd $(BUILD_DIR) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)
	$(MAKE) --no-print-directory test-asan

test-asan: build-asan
	cd $(ASAN_DIR) && ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --output-on-failure -j $(JOBS)

# The Debian packages, and the zh_CN.UTF-8 locale some window tests run in.
deps:
	@missing=$$(for p in $(DEPS); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	@if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf-\?8$$'; then \
	  $(SUDO) sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen && $(SUDO) locale-gen; \
	fi

test-deps:
	@$(MAKE) --no-print-directory deps DEPS="$(TEST_DEPS)"

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNEL_BUILD_APP=ON -DTARNEL_BUILD_TESTS=ON -DTARNEL_BUILD_BENCH=ON
	cmake --build $(BUILD_DIR) -j $(JOBS)

build-asan: deps
	cmake -S . -B $(ASAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNEL_BUILD_APP=OFF -DTARNEL_BUILD_TESTS=ON \
	  -DTARNEL_BUILD_BENCH=OFF -DTARNEL_SANITIZE=address,undefined
	cmake --build $(ASAN_DIR) -j $(JOBS)

bench-deps: deps
	@missing=$$(for p in $(BENCH_DEPS); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi

bench: bench-deps build
	bash bench/run-bench

# One libFuzzer target from tests/fuzz for FUZZ_SECONDS, with its seeds and
# dictionary where it has them; what it finds is left in the current folder.
fuzz: deps
	@missing=$$(for p in $(FUZZ_DEPS); do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	CXX=clang++-19 cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNEL_BUILD_FUZZ=ON \
	  -DTARNEL_BUILD_APP=OFF -DTARNEL_BUILD_TESTS=OFF -DTARNEL_BUILD_BENCH=OFF
	cmake --build $(FUZZ_DIR) -j $(JOBS)
	mkdir -p $(FUZZ_DIR)/corpus/$(FUZZ_TARGET)
	./$(FUZZ_DIR)/tests/fuzz/$(FUZZ_TARGET) $(FUZZ_DIR)/corpus/$(FUZZ_TARGET) \
	  $$(seeds=tests/fuzz/corpus/$(FUZZ_TARGET:_fuzz=); [ -d $$seeds ] && echo $$seeds) \
	  $$(dict=tests/fuzz/$(FUZZ_TARGET:_fuzz=).dict; [ -f $$dict ] && echo -dict=$$dict) \
	  -timeout=10 -max_len=$(FUZZ_MAX_LEN) -max_total_time=$(FUZZ_SECONDS)

# docs/window.png: the real window after a real search, and docs/preview.png,
# the preview of one of its results, driven from the keyboard on a virtual X
# server.
screenshot: build
	@missing=$$(for p in $(SCREENSHOT_DEPS) python3-xlib; do dpkg -s $$p >/dev/null 2>&1 || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends $$missing; \
	fi
	xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/python3 docs/take-screenshot.py \
	  --preview docs/preview.png ./$(BUILD_DIR)/app/tarnel-text-search docs/window.png

# The Windows program, cross-built here from Debian's packages and tested
# under Wine (README, "Windows"). The libraries it links are built once into
# /var/cache/tarnel-windows (TARNEL_WINDOWS_CACHE) and reused from there.
windows-deps:
	bash windows/install-packages.sh
	JOBS=$(JOBS) bash windows/build-deps.sh

windows: windows-deps
	JOBS=$(JOBS) WINDOWS_BUILD_DIR=$(WINDOWS_BUILD_DIR) bash windows/build.sh

windows-test: windows
	JOBS=$(JOBS) WINDOWS_BUILD_DIR=$(WINDOWS_BUILD_DIR) bash windows/test.sh

# docs/window-wine.png, the packaged program under Wine.
windows-screenshot: windows
	@dpkg -s imagemagick >/dev/null 2>&1 || { $(SUDO) apt-get update -qq && \
	  DEBIAN_FRONTEND=noninteractive $(SUDO) apt-get install -y -qq --no-install-recommends imagemagick; }
	WINDOWS_BUILD_DIR=$(WINDOWS_BUILD_DIR) bash windows/screenshot.sh

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(FUZZ_DIR) $(WINDOWS_BUILD_DIR) dist
