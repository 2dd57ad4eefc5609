// Removes the temporary files of this process's tests when they are done.
#include "midi_test_util.h"

namespace {

class TempFiles : public ::testing::Environment {
  public:
    void TearDown() override {
        std::string prefix = "kal-midi-" + std::to_string(getpid()) + "-";
        std::error_code ignored;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ignored))
            if (entry.path().filename().string().rfind(prefix, 0) == 0)
                std::filesystem::remove_all(entry.path(), ignored);
    }
};

[[maybe_unused]] ::testing::Environment* const tempFiles =
    ::testing::AddGlobalTestEnvironment(new TempFiles);

}  // namespace
