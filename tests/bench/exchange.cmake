# A page read over USB against the printer emulator; prints the overhead per exchange.
find_package(benchmark REQUIRED)
add_executable(usb_exchange_bench ${CMAKE_CURRENT_LIST_DIR}/usb_exchange_bench.cpp)
target_link_libraries(usb_exchange_bench PRIVATE talvoris_menu talvoris_emulator benchmark::benchmark)
target_compile_definitions(usb_exchange_bench PRIVATE TALVORIS_SOURCE_ROOT="${CMAKE_SOURCE_DIR}")
target_compile_features(usb_exchange_bench PRIVATE cxx_std_20)
