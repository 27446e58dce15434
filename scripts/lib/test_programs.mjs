// The build targets that a set of CTest tests runs, for scripts/sanitize.sh:
// reads `ctest -N --show-only=json-v1` on stdin and prints one target a line.
//   - a GoogleTest executable not built yet, which CTest lists as the one test
//     <target>_NOT_BUILT: that target;
//   - any other test: every argument of its command that lies in the build
//     folder, as a path relative to it (Ninja builds a file by that name).
// A test whose program CTest cannot find, and that is neither, is an error:
// nothing here says what would build it.
// Usage: ctest --test-dir DIR -N -L LABEL --show-only=json-v1 | node test_programs.mjs DIR
import { readFileSync, realpathSync } from 'node:fs';
import { relative, resolve } from 'node:path';

// The folder as given and with its links resolved: CMake may have either.
const buildDirs = [...new Set([resolve(process.argv[2]), realpathSync(process.argv[2])])];
const { tests } = JSON.parse(readFileSync(0, 'utf8'));
const targets = new Set();
for (const test of tests) {
  const unbuilt = /^(.+)_NOT_BUILT$/.exec(test.name);
  if (unbuilt) {
    targets.add(unbuilt[1]);
  } else if (test.command) {
    for (const arg of test.command) {
      const dir = buildDirs.find((d) => arg.startsWith(d + '/'));
      if (dir) targets.add(relative(dir, arg));
    }
  } else {
    console.error(`${test.name}: CTest cannot find its program in ${process.argv[2]}, and nothing says what builds it`);
    process.exit(1);
  }
}
for (const target of [...targets].sort()) console.log(target);
