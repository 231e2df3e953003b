// MATLAB .mat files (v5, and v7 with compressed variables; whatever else
// the matio library reads) holding one complex vector, read and written
// through that library.
#include <dlfcn.h>
#include <matio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>

#include "api/waveform_io_internal.h"

namespace oskel::api::detail {

namespace {

// The library reports its troubles through one process-wide function;
// each thread keeps the last message for its own error.
thread_local std::string t_library_message;

// C linkage suits the callback pointer the library stores. The library calls this on the thread
// that is inside it, so the text lands in that thread's own t_library_message. A later message
// replaces an earlier one; a null one leaves the last in place.
extern "C" void Keep_Library_Message(int /*level*/, char* message) {
    if (message != nullptr) t_library_message = message;
}

// The library is loaded on the first MATLAB file, not with the program:
// it and what it links (HDF5 and its own dependencies, some forty
// libraries) would cost every run of the tool about 10 ms to load.
struct Matio {
    // decltype takes each type from matio.h without using the function itself, so the program
    // needs no link to the library while calls through these pointers are still checked against
    // its header. They stay null until Library resolves them.
    decltype(&::Mat_LogInitFunc) log_init = nullptr;
    decltype(&::Mat_Open) open = nullptr;
    decltype(&::Mat_CreateVer) create = nullptr;
    decltype(&::Mat_Close) close = nullptr;
    decltype(&::Mat_VarReadNextInfo) read_next_info = nullptr;
    decltype(&::Mat_VarRead) read = nullptr;
    decltype(&::Mat_VarCreate) create_var = nullptr;
    decltype(&::Mat_VarWrite) write = nullptr;
    decltype(&::Mat_VarFree) free_var = nullptr;
    std::string problem;  // why it cannot be had; empty when loaded
};

// Function is deduced from the member passed, so the cast cannot disagree with the type declared
// in Matio. A name the library does not export leaves the pointer null and gives false.
template <class Function>
bool Resolve(void* library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(dlsym(library, name));
    return *function != nullptr;
}

// The static is built once, on the first call, even when threads race for it. A failure is kept as
// well: problem stays set and loading is not tried again. While problem is not empty pointers may
// be null, so callers must look at it before they call through them.
const Matio& Library() {
    static const Matio loaded = [] {
        Matio m;
        // RTLD_NOW binds the symbols here, so a missing one fails at this point with a reason and
        // not in the middle of a later call. RTLD_LOCAL keeps the library's symbols out of the
        // lookup for objects loaded later.
        void* const library = dlopen(OSKEL_MATIO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            // dlerror may return null, which must not be added to a string, hence the test below.
            const char* why = dlerror();
            m.problem = std::string("the MATLAB file library ") + OSKEL_MATIO_LIBRARY + " cannot be loaded" +
                        (why != nullptr ? std::string(": ") + why : std::string());
            return m;
        }
        // Kept loaded for the rest of the process.
        if (!Resolve(library, "Mat_LogInitFunc", &m.log_init) || !Resolve(library, "Mat_Open", &m.open) ||
            !Resolve(library, "Mat_CreateVer", &m.create) || !Resolve(library, "Mat_Close", &m.close) ||
            !Resolve(library, "Mat_VarReadNextInfo", &m.read_next_info) || !Resolve(library, "Mat_VarRead", &m.read) ||
            !Resolve(library, "Mat_VarCreate", &m.create_var) || !Resolve(library, "Mat_VarWrite", &m.write) ||
            !Resolve(library, "Mat_VarFree", &m.free_var)) {
            m.problem = std::string("the MATLAB file library ") + OSKEL_MATIO_LIBRARY + " lacks a function it should have";
            return m;
        }
        // Done before any file is opened, so that messages from the first open already reach
        // Keep_Library_Message.
        m.log_init("oskel", Keep_Library_Message);
        return m;
    }();
    return loaded;
}

// The library, and the HDF5 library it reads newer files with, are not
// made for calls from several threads at once: one caller at a time,
// for as long as the lock returned is held. The library's problem, when
// it cannot be had, in *problem.
std::unique_lock<std::mutex> Take_Library(std::string* problem) {
    static std::mutex library;
    // Locked before Library() runs, so the loading itself also happens within one caller's turn.
    std::unique_lock<std::mutex> turn(library);
    *problem = Library().problem;
    // Drops what an earlier call on this thread left behind, so a message found later in the turn
    // belongs to the file at hand.
    t_library_message.clear();
    return turn;
}

// Runs under the caller's lock because Read_Mat and Write_Mat declare the lock before any Mat_File
// or Mat_Var, and locals are destroyed in reverse order. Declared the other way round, the library
// would be called after the turn had ended.
struct Mat_Closer {
    void operator()(mat_t* mat) const { Library().close(mat); }
};
// Data lent with MAT_F_DONT_COPY_DATA stay with their lender; data the library allocated itself go
// with the variable.
struct Var_Freer {
    void operator()(matvar_t* var) const { Library().free_var(var); }
};
using Mat_File = std::unique_ptr<mat_t, Mat_Closer>;
using Mat_Var = std::unique_ptr<matvar_t, Var_Freer>;

// For trouble with what the file holds; failures to reach it use File_Error or Error_Kind::File.
// The path field gets the display name, which differs from the path opened when standard input was
// copied to a Memory_File.
Error Mat_Error(const std::string& name, const std::string& problem) {
    Error e = Make_Error(Error_Kind::Format, name + ": " + problem);
    e.path = name;
    return e;
}

// Serves messages alone, so a class without a case, such as a function handle, may simply read as
// "other".
const char* Class_Name(matio_classes c) {
    switch (c) {
        case MAT_C_DOUBLE: return "double";
        case MAT_C_SINGLE: return "single";
        case MAT_C_CHAR: return "char";
        case MAT_C_CELL: return "cell";
        case MAT_C_STRUCT: return "struct";
        case MAT_C_SPARSE: return "sparse";
        case MAT_C_INT8: return "int8";
        case MAT_C_UINT8: return "uint8";
        case MAT_C_INT16: return "int16";
        case MAT_C_UINT16: return "uint16";
        case MAT_C_INT32: return "int32";
        case MAT_C_UINT32: return "uint32";
        case MAT_C_INT64: return "int64";
        case MAT_C_UINT64: return "uint64";
        default: return "other";
    }
}

// Dimensions 2, 3 and 4 give "(2, 3, 4)".
std::string Shape_Of(const matvar_t& var) {
    std::string shape = "(";
    for (int k = 0; k < var.rank; ++k) shape += (k ? ", " : "") + std::to_string(var.dims[k]);
    return shape + ")";
}

// Worded to fit inside Read_Mat's sentence: a 3 by 3 matrix x gives "x", a real double (3, 3),
// with the name in quotes.
std::string Described(const matvar_t& var) {
    return std::string("\"") + (var.name != nullptr ? var.name : "") + "\", a " +
           (var.isComplex ? "complex " : "real ") + Class_Name(var.class_type) + " " + Shape_Of(var);
}

// Element tells just these two classes apart, so a variable has to pass this test before its data
// go through Element.
bool Is_Float_Class(const matvar_t& var) { return var.class_type == MAT_C_DOUBLE || var.class_type == MAT_C_SINGLE; }

// A complex double or single vector, (N, 1) or (1, N).
bool Is_Complex_Vector(const matvar_t& var) {
    // The rank test comes before dims are read, so both entries are known to exist. (4096, 1) and
    // (1, 4096) pass, (2, 4096) does not.
    return var.isComplex != 0 && Is_Float_Class(var) && var.rank == 2 && (var.dims[0] == 1 || var.dims[1] == 1);
}

// The real scalar "fs" that states the sampling frequency.
bool Is_Rate(const matvar_t& var) {
    // A complex fs, or one with several elements, is no rate and counts as an ordinary variable in
    // Read_Mat's choice.
    return var.name != nullptr && std::string(var.name) == "fs" && var.isComplex == 0 && Is_Float_Class(var) &&
           var.rank == 2 && var.dims[0] == 1 && var.dims[1] == 1;
}

// Whatever is not MAT_C_DOUBLE is read as float, so the caller must have checked the class; k is
// not checked against the element count.
double Element(const void* data, matio_classes c, size_t k) {
    return c == MAT_C_DOUBLE ? static_cast<const double*>(data)[k] : static_cast<const float*>(data)[k];
}

// Called once the scan has met an fs that passes Is_Rate, so its class and single element are
// settled; the scan had the header without the value, which is loaded here.
Error Read_Rate(mat_t* mat, const std::string& name, double* rate) {
    const Mat_Var var(Library().read(mat, "fs"));
    if (!var || var->data == nullptr) return Mat_Error(name, "its variable \"fs\" cannot be read");
    const double fs = Element(var->data, var->class_type, 0);
    // Stated as a negation so that NaN, which fails every comparison, is refused along with
    // infinity, zero and negative rates.
    if (!(std::isfinite(fs) && fs > 0.0)) return Mat_Error(name, "its \"fs\" is not a rate above 0 Hz");
    *rate = fs;
    return {};
}

// A valid variable name: a letter, then letters, digits and underscores.
bool Is_Variable_Name(const std::string& name) {
    if (name.empty() || name.size() > 63) return false;
    // x_1 passes, while 1x and _x fail because digits and underscores count from the second
    // character on. The ranges are plain ASCII, so the locale has no say.
    for (size_t k = 0; k < name.size(); ++k) {
        const char c = name[k];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        const bool digit = c >= '0' && c <= '9';
        if (!(letter || (k > 0 && (digit || c == '_')))) return false;
    }
    return true;
}

}  // namespace

// Works in two passes: a scan of the variables' headers picks the one to read and notes an fs,
// then the chosen data are loaded by name. Samples go straight into out, so an error at one of
// them leaves out partly filled; sampling_freq is left alone when there is no fs.
Error Read_Mat(const std::string& path, const std::string& name, const Read_Options& options, Waveform* out) {
    std::string unavailable;
    const std::unique_lock<std::mutex> turn = Take_Library(&unavailable);
    {
        // The library opens what it cannot read as well as what it can;
        // the system's reason first, for files that are not there.
        errno = 0;
        File_Reader probe(path.c_str(), "rb");
        // EIO stands in when the open fails without setting errno, which was cleared for this
        // test.
        if (!probe.is_open()) return File_Error(name, errno != 0 ? errno : EIO);
        struct stat info {};
        // On Linux a directory can be opened for reading and fails at the first read, so it is
        // caught here.
        if (fstat(fileno(probe.get()), &info) == 0 && S_ISDIR(info.st_mode)) return File_Error(name, EISDIR);
    }
    // Tested after the probe, so a missing file is reported as missing even where the library
    // cannot be had.
    if (!unavailable.empty()) return Make_Error(Error_Kind::File, name + ": cannot be read: " + unavailable);
    const Mat_File mat(Library().open(path.c_str(), MAT_ACC_RDONLY));
    if (!mat) return Mat_Error(name, "is not a MATLAB .mat file the matio library reads");
    std::vector<std::string> names;
    std::string chosen;
    bool rate_given = false;
    std::string problem;
    for (;;) {
        // Gets the next variable's header without its data. Null ends the loop at the end of the
        // file and also when nothing more can be read; the message chosen after the loop tells the
        // two apart when no name was found.
        const Mat_Var info(Library().read_next_info(mat.get()));
        if (!info) break;
        const std::string var_name = info->name != nullptr ? info->name : "";
        names.push_back(var_name);
        const bool asked = !options.mat_variable.empty() && var_name == options.mat_variable;
        // A rate does not count as a candidate, so a file with x and fs needs no name given. Asked
        // for by name, fs goes on as a candidate and is then refused as not complex.
        if (Is_Rate(*info) && var_name != options.mat_variable) {
            rate_given = true;
            continue;
        }
        if (options.mat_variable.empty() || asked) {
            // A second candidate ends the scan, even if the first was unsuitable: a real matrix
            // followed by a complex vector asks for a name and does not silently take the vector.
            // The list holds the names met so far, hence the dots after it.
            if (!chosen.empty() || !problem.empty()) {
                std::string list;
                for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
                Error e = Make_Error(Error_Kind::Bad_Setting,
                                     name + ": holds more than one variable (" + list + "...): name the one to read");
                e.path = name;
                return e;
            }
            if (Is_Complex_Vector(*info)) {
                chosen = var_name;
            } else {
                // Kept and not returned at once, because a further candidate turns it into the
                // request for a name.
                problem = "its variable " + Described(*info) +
                          " is not a complex double or single vector of shape (N, 1) or (1, N)";
            }
        }
    }
    if (!problem.empty()) return Mat_Error(name, problem);
    if (chosen.empty()) {
        if (!options.mat_variable.empty()) {
            std::string list;
            for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
            return Mat_Error(name, "holds no variable \"" + options.mat_variable + "\"" +
                                       (list.empty() ? std::string() : " (it holds " + list + ")"));
        }
        // The library's message is used when no variable was met at all. A file holding fs alone
        // was readable, so it gets the second text.
        return Mat_Error(name, names.empty() && !t_library_message.empty() ? "cannot be read: " + t_library_message
                                                                           : "holds no complex vector");
    }
    const Mat_Var var(Library().read(mat.get(), chosen.c_str()));
    // Checked again on the loaded variable, since the casts below rely on its class and on its
    // being complex.
    if (!var || var->data == nullptr || !Is_Complex_Vector(*var)) {
        return Mat_Error(name, "its variable \"" + chosen + "\" cannot be read" +
                                   (t_library_message.empty() ? std::string() : ": " + t_library_message));
    }
    // One dimension is 1, so the product is N: (1, 5000) gives 5000.
    const size_t count = var->dims[0] * var->dims[1];
    const auto* parts = static_cast<const mat_complex_split_t*>(var->data);
    if (parts->Re == nullptr || parts->Im == nullptr)
        return Mat_Error(name, "its variable \"" + chosen + "\" is empty");
    out->i.resize(count);
    out->q.resize(count);
    for (size_t k = 0; k < count; ++k) {
        out->i[k] = Element(parts->Re, var->class_type, k);
        out->q[k] = Element(parts->Im, var->class_type, k);
        if (!std::isfinite(out->i[k]) || !std::isfinite(out->q[k])) {
            return Mat_Error(name, "sample " + std::to_string(k) + " is not a finite number");
        }
    }
    if (rate_given) {
        if (Error e = Read_Rate(mat.get(), name, &out->sampling_freq)) return e;
    }
    return {};
}

// Checks the settings, lets the library build the image in memory, then copies it to path. The
// length of i sets N for both parts, so q must hold as many values.
Error Write_Mat(const std::string& path, const Write_Options& options, std::span<const double> i,
                std::span<const double> q) {
    const std::string name = Output_Name(path);
    const bool with_rate = options.sampling_freq > 0.0;
    if (!Is_Variable_Name(options.mat_variable) || (with_rate && options.mat_variable == "fs")) {
        return Make_Error(Error_Kind::Bad_Setting,
                          name + ": \"" + options.mat_variable +
                              "\" is not a variable name for the samples (a letter, then letters, digits or _, "
                              "at most 63; not fs, which holds the sampling frequency)");
    }
    // Zero means no rate, and no fs is written. NaN is neither 0 nor above it and infinity fails
    // isfinite, so both are refused, as is -1.
    if (!(options.sampling_freq == 0.0 || (std::isfinite(options.sampling_freq) && with_rate))) {
        return Make_Error(Error_Kind::Bad_Setting, name + ": the sampling frequency is not a rate above 0 Hz");
    }
    // The library writes to a path: an in-memory file, whose bytes then go
    // out whole or not at all as every other format's.
    Memory_File image;
    if (Error e = image.Create(nullptr, 0)) return e;
    const std::string image_path = image.path();
    const auto failed = [&](const char* what) {
        return Make_Error(Error_Kind::File,
                          name + ": " + what + (t_library_message.empty() ? std::string() : ": " + t_library_message));
    };
    {
        std::string unavailable;
        // The enclosing block ends the turn before the output is written, so other threads do not
        // wait for that.
        const std::unique_lock<std::mutex> turn = Take_Library(&unavailable);
        if (!unavailable.empty()) return Make_Error(Error_Kind::File, name + ": cannot be written: " + unavailable);
        Mat_File mat(Library().create(image_path.c_str(), "MATLAB 5.0 MAT-file, written by oskel", MAT_FT_MAT5));
        if (!mat) return failed("the MATLAB file cannot be made");
        // A column, (N, 1), one of the two shapes Is_Complex_Vector accepts on reading.
        size_t dims[2] = {i.size(), 1};
        // The library only reads the parts it is lent.
        mat_complex_split_t parts{const_cast<double*>(i.data()), const_cast<double*>(q.data())};
        const matio_compression compression = options.mat_compressed ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE;
        {
            // The variable points at parts instead of copying the samples, so parts, i and q must
            // outlive it. The inner braces free it before the file is closed.
            const Mat_Var var(Library().create_var(options.mat_variable.c_str(), MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, &parts,
                                            MAT_F_COMPLEX | MAT_F_DONT_COPY_DATA));
            if (!var || Library().write(mat.get(), var.get(), compression) != 0)
                return failed("the samples cannot be written");
        }
        if (with_rate) {
            // Lent like the samples, so this copy must stay in scope until its variable is freed.
            double fs = options.sampling_freq;
            size_t one[2] = {1, 1};
            const Mat_Var var(Library().create_var("fs", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, one, &fs, MAT_F_DONT_COPY_DATA));
            if (!var || Library().write(mat.get(), var.get(), compression) != 0) {
                return failed("the sampling frequency cannot be written");
            }
        }
        // Closed by hand because the deleter would drop the result, and before Read_All so that
        // the image is complete. release keeps Mat_Closer from closing it a second time.
        if (Library().close(mat.release()) != 0) return failed("the MATLAB file cannot be finished");
    }
    Input_Bytes bytes;
    if (Error e = Read_All(image_path, &bytes)) return e;
    Output_File out;
    if (Error e = out.Open(path, options.temporary_slot)) return e;
    // The result may be ignored here: Output_File remembers a failure and Finish returns it.
    out.Write(bytes.bytes.data(), bytes.size);
    return out.Finish();
}

}  // namespace oskel::api::detail
