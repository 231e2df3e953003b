// The platform's part of File_Reader and File_Writer: support/file_stream.cpp
// holds everything they do, these the calls that differ between POSIX
// systems (file_stream_posix.cpp) and Windows (file_stream_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdio>

namespace oskel::file_platform {

enum class Target { write_directly, replace, create, fail };

// What a writer's path leads to. For Target::replace, the file's owner,
// group and permission bits, which the new file takes where the platform
// has them.
struct Found_Target {
    Target kind = Target::fail;
    unsigned long long owner = 0;
    unsigned long long group = 0;
    unsigned mode = 0;
};

// Classifies path for a writer and puts the name of the file to write into
// target (TEMPORARY_PATH_CAPACITY bytes): on POSIX systems symbolic links
// are followed and the folder is made canonical. A file the process may not
// write is Target::fail, as a plain open refuses it; errno says why.
Found_Target Resolve_Target(const char* path, char* target);
// Where the file's own name begins in a resolved target.
const char* Name_Part(const char* target);
// Creates path exclusively for writing, in the text or binary translation
// that mode asks for, with permissions fit for what it replaces or
// creates; the descriptor, or -1 with errno.
int Create_Exclusive(const char* path, const char* mode, const Found_Target& found);
// Gives a new file the replaced file's owner and permissions, where the
// platform has them and allows it.
void Take_Over_Permissions(int fd, const Found_Target& found);
std::FILE* Open_Descriptor(int fd, const char* mode);
void Close_Descriptor(int fd);
// Moves temp over target, replacing a file there; false when it did not.
bool Move_Over(const char* temp, const char* target);
void Remove_File(const char* path);
// count random bytes from the system; false when it has none to give.
bool System_Random(unsigned char* out, size_t count);
// The clock and the ids of the process (and thread) mixed into one word:
// what makes a temporary name unlikely to be taken without System_Random.
unsigned long long Clock_And_Ids();
long long Process_Id();
// The size of the regular file behind stream, or -1 when it is none.
long long Regular_File_Size(std::FILE* stream);
// The stream's position, or -1.
long long Stream_Position(std::FILE* stream);

}  // namespace oskel::file_platform
