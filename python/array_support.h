// Conversions between numpy arrays and the pointer-and-count shape of the
// library routines, and the translation of statuses and API errors into
// Python exceptions.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <charconv>
#include <complex>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "oskel/error.hpp"
#include "oskel/quality.hpp"
#include "oskel/real_block.hpp"

namespace oskel_python {

namespace py = pybind11;

// A contiguous float64 array: numpy arrays of that layout are used in place,
// anything else (other dtypes, lists, strided views) is converted once.
using Real_Array = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Int_Array = py::array_t<int32_t, py::array::c_style | py::array::forcecast>;
using Complex_Array = py::array_t<std::complex<double>, py::array::c_style | py::array::forcecast>;

// The signal library's radix-2 FFT table cache and its noise generator are
// state shared by every call into this module's copy of the library; calls
// that reach them hold this lock (taken after the GIL is released). The
// quality figures do not reach them.
std::mutex& Signal_State_Lock();

// The length of a 1-D array as the routines' signed 32-bit count, or a
// ValueError naming the argument.
int32_t Count_Of(const py::array& a, const char* name);
int32_t Count_Of_Size(size_t n, const char* name);
// The length of any 1-D array-like argument.
int32_t Length_Of(const py::object& obj, const char* name);

// obj converted to T, or a TypeError saying what was expected ("band must
// be (lower, upper) in Hz") instead of pybind11's cast error.
template <typename T>
T Cast_Argument(const py::handle& obj, const char* expected) {
    try {
        return obj.cast<T>();
    } catch (const py::cast_error&) {
        throw py::type_error(std::string(expected) + ", not " +
                             std::string(py::str(py::type::of(obj).attr("__name__"))));
    }
}

// A 1-D float64 array of n elements, or a 1-D complex128 one.
Real_Array New_Real(size_t n);
Complex_Array New_Complex(size_t n);
Int_Array New_Int(size_t n);

// Converts obj to a 1-D array of the given kind, rejecting other shapes.
Real_Array As_Real(const py::object& obj, const char* name);
Int_Array As_Int(const py::object& obj, const char* name);
Complex_Array As_Complex(const py::object& obj, const char* name);
bool Is_Complex(const py::object& obj);

// I/Q samples from a complex array (complex128 de-interleaved, other dtypes
// converted), a tuple (i, q) of two real arrays of equal length, used in
// place when they are contiguous float64, or reals of shape (N, 2).
class Iq_Input {
public:
    Iq_Input(const py::object& obj, const char* name);
    const double* i() const { return i_ptr_; }
    const double* q() const { return q_ptr_; }
    size_t size() const { return n_; }
    // True when the caller gave a pair of real arrays.
    bool is_pair() const { return form_ == Form::Pair; }
    // Samples made from these in the caller's form: a pair of arrays that
    // take over the vectors, reals of shape (N, 2), or complex128.
    py::object Output(std::vector<double>&& i, std::vector<double>&& q) const;

private:
    enum class Form { Complex, Pair, Columns };
    Real_Array i_array_, q_array_;
    oskel::api::Real_Block split_;  // I then Q of a complex input
    const double* i_ptr_ = nullptr;
    const double* q_ptr_ = nullptr;
    size_t n_ = 0;
    Form form_ = Form::Complex;
};

// A complex128 array of the samples i[k] + j q[k].
Complex_Array Interleave(const double* i, const double* q, size_t n);
// Splits a complex array into two real arrays.
void Deinterleave(const std::complex<double>* iq, size_t n, double* i, double* q);

// Moves a vector into a numpy array that owns it, without copying.
Real_Array Adopt(std::vector<double>&& v);

// Raises ValueError("routine: MESSAGE") for a failed check, where
// MESSAGE is messages[status - 1]; status -1 raises MemoryError. Other
// statuses raise RuntimeError naming the number.
void Check_Status(int32_t status, const char* routine, std::initializer_list<const char*> messages);

// The keyword argument that sets an API settings field ("clip_ratio":
// "ratio", "band_lower": "band"); the field itself where they agree.
std::string Keyword_Name(std::string_view field);

// Raises the Python exception of an API error: ValueError for settings,
// OSError (errno, message, path) for files, ValueError for file contents,
// MemoryError, RuntimeError for processing failures. Settings are named by
// their keywords (Keyword_Name). All but OSError carry the export-vocabulary
// status as their status attribute, and field, value and limit: the keyword,
// value and bound of the first setting out of range, or None.
[[noreturn]] void Raise(const oskel::api::Error& error);
// v as printf in the C locale prints it with a format of one real
// conversion "%.<digits>" and f, e or g, for reprs: the same text under any
// process locale (std::to_chars, which no locale changes).
inline std::string Format_Number(const char* format, double v) {
    int precision = 0;
    const char* p = format + 2;  // past "%."
    for (; *p >= '0' && *p <= '9'; ++p) precision = precision * 10 + (*p - '0');
    const std::chars_format form = *p == 'f' ? std::chars_format::fixed
                                   : *p == 'e' ? std::chars_format::scientific
                                               : std::chars_format::general;
    // Room for the fixed form of the largest double.
    char text[400];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, form, precision);
    return r.ec == std::errc() ? std::string(text, r.ptr) : std::string("?");
}

inline void Raise_If(const oskel::api::Error& error) {
    if (error) Raise(error);
}

// Channels from (centre, width) pairs in Hz; none from None.
std::vector<oskel::api::Channel> Channels_Of(const py::object& channels);

// Issues each remark as a Python UserWarning.
void Warn_All(const oskel::api::Warnings& warnings);

void Bind_Signal(py::module_& m);
void Bind_Quality(py::module_& m);
void Bind_Waveform(py::module_& m);
void Bind_Clip(py::module_& m);
void Bind_Plan(py::module_& m);
void Bind_Peak_Reducer(py::module_& m);

}  // namespace oskel_python
