# Code generation the same under GCC and clang. With -std=c++20 GCC never
# fuses a multiply and an add into one rounding; clang would by default
# wherever FMA is enabled (the AVX2/AVX-512 kernels), so its results would
# differ from GCC's in the last bit and from the scalar references the
# kernels are compared with.
add_compile_options($<$<COMPILE_LANG_AND_ID:CXX,Clang>:-ffp-contract=off>
                    $<$<COMPILE_LANG_AND_ID:C,Clang>:-ffp-contract=off>)
