/*
 * Moves samples and errors between Python and the C++ routines. Inputs are converted to
 * one-dimensional arrays of one element type or refused with a message naming the argument.
 * Iq_Input turns three I/Q layouts into two real pointers and remembers the layout, so that Output
 * can hand results back in the same one. Failures leave through Check_Status for a routine's
 * number or Raise for an error object. Code here that touches Python objects needs the GIL; only
 * the sample-copying loops give it up.
 */
#include "python/array_support.h"

#include <string.h>

#include <limits>
#include <new>

#include "oskel/real_block.hpp"

namespace oskel_python {

// The mutex is built on the first call, which C++ makes thread-safe, and all callers share that
// one object.
std::mutex& Signal_State_Lock() {
    static std::mutex lock;
    return lock;
}

// The comparison is made in size_t before the narrowing cast, so 2147483648 throws instead of
// turning negative.
int32_t Count_Of_Size(size_t n, const char* name) {
    if (n > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw py::value_error(std::string(name) + " holds more than 2147483647 elements");
    }
    return static_cast<int32_t>(n);
}

int32_t Count_Of(const py::array& a, const char* name) { return Count_Of_Size(static_cast<size_t>(a.size()), name); }

// Count_Of alone counts the elements over all dimensions, so a 3 x 4 array would pass as 12; the
// dimension check here makes the count a true length.
int32_t Length_Of(const py::object& obj, const char* name) {
    const py::array a = py::array::ensure(obj);
    if (!a) {
        PyErr_Clear();
        throw py::type_error(std::string(name) + " must be an array");
    }
    if (a.ndim() != 1) throw py::value_error(std::string(name) + " must be one-dimensional");
    return Count_Of(a, name);
}

// Fresh arrays of millions of samples are touched first by the copy or the
// routine that fills them: huge pages save most of those page faults.
Real_Array New_Real(size_t n) {
    // The elements start uninitialised, so the caller must write all n of them before the array
    // reaches Python.
    Real_Array a(static_cast<py::ssize_t>(n));
    oskel::api::Advise_Huge_Pages(a.mutable_data(), n * sizeof(double));
    return a;
}
Complex_Array New_Complex(size_t n) {
    Complex_Array a(static_cast<py::ssize_t>(n));
    oskel::api::Advise_Huge_Pages(a.mutable_data(), n * sizeof(std::complex<double>));
    return a;
}
Int_Array New_Int(size_t n) { return Int_Array(static_cast<py::ssize_t>(n)); }

namespace {

template <typename Array>
Array As_One_Dimensional(const py::object& obj, const char* name, const char* kind) {
    // None is caught before the conversion, since numpy can turn it into a zero-dimensional NaN
    // and the error would then speak of dimensions.
    if (obj.is_none()) throw py::type_error(std::string(name) + " must be an array of " + kind + ", not None");
    Array a;
    try {
        a = Array::ensure(obj);
    } catch (py::error_already_set&) {
        // An empty handle stands for a failed conversion, so a throw and a null result meet in the
        // one test below.
        a = Array();
    }
    if (!a) {
        PyErr_Clear();
        throw py::type_error(std::string(name) + " must be an array of " + kind);
    }
    if (a.ndim() != 1) {
        throw py::value_error(std::string(name) + " must be one-dimensional (it has " + std::to_string(a.ndim()) +
                              " dimensions)");
    }
    return a;
}

}  // namespace

// Complex input is refused before converting because numpy's cast to real drops the imaginary
// parts with no more than a warning.
Real_Array As_Real(const py::object& obj, const char* name) {
    if (Is_Complex(obj)) throw py::type_error(std::string(name) + " must be real, not complex");
    return As_One_Dimensional<Real_Array>(obj, name, "reals");
}

Int_Array As_Int(const py::object& obj, const char* name) {
    // Reals would be truncated silently by the conversion; integers only.
    py::array probe = py::array::ensure(obj);
    if (probe) {
        const char kind = probe.dtype().kind();
        if (kind != 'i' && kind != 'u' && kind != 'b') {
            throw py::type_error(std::string(name) + " must be an array of integers");
        }
        // The cast to 32 bits would wrap wider values silently.
        const bool wider = probe.itemsize() > 4 || (kind == 'u' && probe.itemsize() == 4);
        // Unsigned 4-byte integers count as wider because they reach 4294967295. An int64 array
        // holding 3000000000 is refused here, while one whose values all fit goes on to the cast.
        // The size test comes first because numpy's min and max raise on an empty array.
        if (wider && probe.size() > 0) {
            if (probe.attr("min")() < py::int_(std::numeric_limits<int32_t>::min()) ||
                probe.attr("max")() > py::int_(std::numeric_limits<int32_t>::max())) {
                throw py::value_error(std::string(name) + " holds values beyond the 32-bit range");
            }
        }
    } else {
        PyErr_Clear();
    }
    return As_One_Dimensional<Int_Array>(obj, name, "integers");
}

Complex_Array As_Complex(const py::object& obj, const char* name) {
    return As_One_Dimensional<Complex_Array>(obj, name, "complex samples");
}

// An existing array is judged by its dtype without conversion; anything else is converted just to
// learn the type numpy would give it, so [1, 2j] counts as complex. An object that cannot be
// converted counts as not complex and is left for the caller's own conversion to reject.
bool Is_Complex(const py::object& obj) {
    if (py::isinstance<py::array>(obj)) return py::reinterpret_borrow<py::array>(obj).dtype().kind() == 'c';
    py::array probe = py::array::ensure(obj);
    if (!probe) {
        PyErr_Clear();
        return false;
    }
    return probe.dtype().kind() == 'c';
}

void Deinterleave(const std::complex<double>* iq, size_t n, double* i, double* q) {
    for (size_t k = 0; k < n; ++k) {
        i[k] = iq[k].real();
        q[k] = iq[k].imag();
    }
}

Iq_Input::Iq_Input(const py::object& obj, const char* name) {
    // Only a tuple is taken as a pair. A list of two sequences is converted as one array, so [[1,
    // 2], [3, 4]] is read below as the samples 1+2j and 3+4j.
    if (py::isinstance<py::tuple>(obj)) {
        const auto pair = py::reinterpret_borrow<py::tuple>(obj);
        if (pair.size() != 2) {
            throw py::value_error(std::string(name) + " as a tuple must be (i, q), two real arrays");
        }
        i_array_ = As_Real(pair[0], (std::string(name) + "[0]").c_str());
        q_array_ = As_Real(pair[1], (std::string(name) + "[1]").c_str());
        if (i_array_.size() != q_array_.size()) {
            throw py::value_error(std::string(name) + ": i and q differ in length (" + std::to_string(i_array_.size()) +
                                  " and " + std::to_string(q_array_.size()) + ")");
        }
        // Nothing is split or copied here: the pointers borrow from the two arrays, which are kept
        // as members so that the memory outlives the constructor.
        i_ptr_ = i_array_.data();
        q_ptr_ = q_array_.data();
        n_ = static_cast<size_t>(i_array_.size());
        form_ = Form::Pair;
        return;
    }
    // Reals of shape (N, 2), as np.loadtxt gives I/Q columns, lie in memory
    // as complex samples do once they are contiguous float64.
    Real_Array columns;
    Complex_Array iq;
    const std::complex<double>* samples = nullptr;
    const py::array probe = py::array::ensure(obj);
    if (!probe) PyErr_Clear();
    // Complex input of this shape goes to As_Complex instead and is refused as two-dimensional.
    // One-dimensional reals also go there and become samples with zero q.
    if (probe && probe.ndim() == 2 && probe.shape(1) == 2 && probe.dtype().kind() != 'c') {
        columns = Real_Array::ensure(probe);
        if (!columns) throw py::error_already_set();
        n_ = static_cast<size_t>(columns.shape(0));
        // The standard lays out a complex double as two doubles, real part first, so row k of the
        // columns is read as sample k.
        samples = reinterpret_cast<const std::complex<double>*>(columns.data());
        form_ = Form::Columns;
    } else {
        iq = As_Complex(obj, name);
        n_ = static_cast<size_t>(iq.size());
        samples = iq.data();
    }
    // One block holds both parts: i fills the first n_ values and q the next n_.
    if (!split_.Allocate(n_, 2)) throw std::bad_alloc();
    i_ptr_ = split_.get();
    q_ptr_ = split_.get() + n_;
    // Declared last, so it is destroyed first and the GIL is held again before the local arrays
    // drop their references.
    py::gil_scoped_release unlocked;
    Deinterleave(samples, n_, split_.get(), split_.get() + n_);
}

// The result's length comes from i, not from the input's n_, so q must hold at least as many
// values. The pair form takes over both vectors without copying; the other two forms copy into a
// new complex array.
py::object Iq_Input::Output(std::vector<double>&& i, std::vector<double>&& q) const {
    switch (form_) {
        case Form::Pair: return py::make_tuple(Adopt(std::move(i)), Adopt(std::move(q)));
        case Form::Columns: {
            const Complex_Array joined = Interleave(i.data(), q.data(), i.size());
            // The view reads N complex samples as 2N doubles and the reshape makes N rows of (i,
            // q): 3 samples give 6 doubles in shape (3, 2), still in the same memory.
            return joined.attr("view")("float64").attr("reshape")(static_cast<py::ssize_t>(i.size()), 2);
        }
        case Form::Complex: break;
    }
    return Interleave(i.data(), q.data(), i.size());
}

Complex_Array Interleave(const double* i, const double* q, size_t n) {
    Complex_Array out = New_Complex(n);
    // The pointer is fetched while the GIL is held; the loop then touches raw memory only.
    std::complex<double>* p = out.mutable_data();
    py::gil_scoped_release unlocked;
    for (size_t k = 0; k < n; ++k) p[k] = {i[k], q[k]};
    return out;
}

Real_Array Adopt(std::vector<double>&& v) {
    // The vector moves to the heap and the capsule owns it. The array uses its buffer directly and
    // keeps the capsule as its base, so the vector is deleted when the last array or view on it
    // goes.
    auto* owned = new std::vector<double>(std::move(v));
    py::capsule owner(owned, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    return Real_Array(static_cast<py::ssize_t>(owned->size()), owned->data(), owner);
}

// Positive statuses index the messages from 1: with three messages, status 2 raises ValueError
// with the second, while 4 or -20 ends as the RuntimeError at the bottom. The order of the list
// must therefore follow the routine's status numbers.
void Check_Status(int32_t status, const char* routine, std::initializer_list<const char*> messages) {
    if (status == 0) return;
    if (status == -1) {
        PyErr_SetString(PyExc_MemoryError, (std::string(routine) + ": not enough memory").c_str());
        throw py::error_already_set();
    }
    if (status >= 1 && static_cast<size_t>(status) <= messages.size()) {
        throw py::value_error(std::string(routine) + ": " + messages.begin()[status - 1]);
    }
    throw std::runtime_error(std::string(routine) + " failed with status " + std::to_string(status));
}

namespace {

// Raises an exception of the given type with the error's words (its
// settings named as the keywords that set them) and as attributes the
// export-vocabulary status behind it (0 when none) and, of the first
// setting out of range, its keyword, value and limit (None when none).
[[noreturn]] void Raise_With_Status(PyObject* type, const oskel::api::Error& error) {
    std::string message = oskel::api::Describe(error, Keyword_Name);
    if (message.empty()) message = "the job failed";
    // The exception is built as an object first, since the attributes have to be set on an
    // instance before it is raised.
    py::object e = py::reinterpret_steal<py::object>(PyObject_CallFunction(type, "s", message.c_str()));
    if (!e) throw py::error_already_set();
    e.attr("status") = error.status;
    const std::string field = error.field();
    e.attr("field") = field.empty() ? py::none() : py::cast(Keyword_Name(field));
    // The test asks whether a value is present, so a setting of 0 arrives as 0 and not as None.
    e.attr("value") = error.value() ? py::cast(*error.value()) : py::none();
    e.attr("limit") = error.limit() ? py::cast(*error.limit()) : py::none();
    PyErr_SetObject(type, e.ptr());
    throw py::error_already_set();
}

}  // namespace

std::string Keyword_Name(std::string_view field) {
    // The API's settings fields (clipping, iterative reducer, quality
    // figures, waveform files, planner) and the keywords that set them.
    static const std::pair<std::string_view, std::string_view> keywords[] = {
        {"sampling_freq", "fs"},
        {"clip_ratio", "ratio"},
        {"band_lower", "band"},
        {"band_upper", "band"},
        {"if_output", "if_freq"},
        {"normalise_level", "raw"},
        {"allow_high_rate", "high_rate"},
        {"marker1_mode", "markers"},
        {"marker1_segment1", "markers"},
        {"marker1_segment2", "markers"},
        {"marker2_mode", "markers"},
        {"marker2_segment1", "markers"},
        {"marker2_segment2", "markers"},
        {"base_sampling_freq", "base_rate"},
        {"second_sampling_freq", "second_rate"},
        {"rate_mode", "second_rate"},
        {"carrier_spacing", "spacing"},
        {"max_output_freq", "max_rate"},
        {"min_output_freq", "min_rate"},
        {"output_freq_rule", "rule"},
    };
    // Several fields may share a keyword, as band_lower and band_upper both give band. A field not
    // listed comes back unchanged, so one whose keyword differs needs an entry, or messages will
    // name a setting that Python callers do not have.
    for (const auto& [api_field, keyword] : keywords) {
        if (api_field == field) return std::string(keyword);
    }
    // mode, bandwidth_ratio, if_freq, channels, clip_level_db, iterations,
    // target_papr_db, max_evm_percent, psd_segment, iq, input, output,
    // base_length, max_length: the keyword is the field's name.
    return std::string(field);
}

// Every path ends in a throw. File errors become OSError without the status, field, value and
// limit attributes that the other kinds carry.
void Raise(const oskel::api::Error& error) {
    using oskel::api::Error_Kind;
    switch (error.kind) {
        case Error_Kind::File: {
            if (error.system_errno != 0) {
                // OSError(errno, reason, path) becomes FileNotFoundError,
                // PermissionError, ... as Python's own calls do.
                const char* reason = strerrordesc_np(error.system_errno);
                // The z format turns a null path into None, and an errno without a description
                // falls back on the error's own message.
                py::object e = py::reinterpret_steal<py::object>(PyObject_CallFunction(
                    PyExc_OSError, "isz", error.system_errno, reason != nullptr ? reason : error.message.c_str(),
                    error.path.empty() ? nullptr : error.path.c_str()));
                if (!e) throw py::error_already_set();
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
                throw py::error_already_set();
            }
            py::object e =
                py::reinterpret_steal<py::object>(PyObject_CallFunction(PyExc_OSError, "s", error.message.c_str()));
            if (!e) throw py::error_already_set();
            // Without an errno OSError is given the text alone, so the path is attached by hand.
            if (!error.path.empty()) e.attr("filename") = error.path;
            PyErr_SetObject(PyExc_OSError, e.ptr());
            throw py::error_already_set();
        }
        case Error_Kind::Memory: Raise_With_Status(PyExc_MemoryError, error);
        case Error_Kind::Bad_Setting:
        case Error_Kind::Format: Raise_With_Status(PyExc_ValueError, error);
        case Error_Kind::Processing:
        case Error_Kind::None: break;
    }
    // Processing errors arrive here, and so does an error of kind None, which still raises.
    Raise_With_Status(PyExc_RuntimeError, error);
}

}  // namespace oskel_python
