"""Integrity and trust end to end: signed entries, the verification key from
the package or an installed client's parameter file, every error code of the
key setup, encrypted data files, and the Authenticode self-check.

Keys and certificates are made with openssl for each scenario; nothing secret
is committed."""

import hashlib
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path

from harness import ROOT, Scenario
from records import entry, record, sha, winpath

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
import client_format  # noqa: E402

DATA = os.urandom(70000)  # incompressible: stored raw, two chunks
CLIENT_ID = "Client Seven"
KEY_ID = bytes.fromhex("0a1b2c3d4e5f60f1")
FILE_CODE = "007"


def openssl(*args):
    return subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True, text=True).stdout


def make_key(ctx, name, bits):
    """An RSA key pair as name.pem / name.pub.pem; returns the modulus bytes."""
    pem = ctx.dir / f"{name}.pem"
    openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", f"rsa_keygen_bits:{bits}", "-out", pem)
    openssl("pkey", "-in", pem, "-pubout", "-out", ctx.dir / f"{name}.pub.pem")
    return bytes.fromhex(openssl("rsa", "-in", pem, "-noout", "-modulus").strip().split("=", 1)[1])


def steps(*functions):
    def prepare(ctx):
        for f in functions:
            f(ctx)
    return prepare


def data_file(ctx):
    (ctx.dir / "a.dat").write_bytes(DATA)


def module(name="qelcrypto.dll"):
    def copy(ctx):
        shutil.copy(ctx.build / name, ctx.dir / name)
    return copy


def package_key(ctx):
    make_key(ctx, "key", 1024)


def not_a_dll(ctx):
    (ctx.dir / "broken.dll").write_bytes(b"MZ but nothing that loads\r\n" * 10)


HEAD = '''
stub = "{stub}"
[setup]
program = "{setup}"
[[file]]
source = "a.dat"
'''

SIGNED = HEAD + '''
[trust]
module = "qelcrypto.dll"
public_key = "key.pub.pem"
signing_key = "key.pem"
'''


def check_installed_plain(ctx, result):
    assert result.report is not None, "the setup program did not run"
    files = {f["path"]: f for f in result.report["files"]}
    assert files["a.dat"]["sha256"] == sha(DATA)
    assert "qelcrypto.dll" in files, "the module stays in the workspace while the setup program runs"
    assert result.dialogs == []


def check_started(ctx, result):
    assert result.report is not None, "the setup program did not run"


def check_not_started(ctx, result):
    assert result.report is None, "the setup program must not run"


# --- the installed client -----------------------------------------------

def parameter_file(identity=CLIENT_ID, key_id=KEY_ID, a=None, b=None, size=None):
    """A client parameter file; a and b are (bit length, bytes of the field)."""
    return client_format.parameter_file(identity, key_id, a, b, size)


def client_key(ctx):
    """A client key pair (2048 bits); component B is the modulus, A the exponent."""
    return make_key(ctx, "client", 2048)


def exponent(width=3):
    return (65537).to_bytes(width, "big")


def client_files(vik=None, nel=None):
    """Writes ZORVIK and/or ZORNEL parameter files made by the given
    functions of the modulus."""
    def prepare(ctx):
        modulus = client_key(ctx)
        for family, make in (("ZORVIK", vik), ("ZORNEL", nel)):
            if make:
                folder = ctx.dir / "client" / family / "DAT"
                folder.mkdir(parents=True, exist_ok=True)
                (folder / f"S{FILE_CODE}.PAR").write_bytes(make(modulus))
    return prepare


def good_file(modulus):
    return parameter_file(a=(24, exponent()), b=(len(modulus) * 8, modulus))


CLIENT = HEAD + '''
[trust]
module = "qelcrypto.dll"
signing_key = "client.pem"
[client]
identity = "<identity>"
key_id = "<key_id>"
directory = "{wdir}\\\\client<blanks>"
file_code = "<code>"
'''


def client_manifest(identity=CLIENT_ID.upper(), key_id=KEY_ID.hex(), blanks="", code=FILE_CODE):
    # The client directory as the lane's Wine sees the scenario's folder.
    return (CLIENT.replace("<identity>", identity).replace("<key_id>", key_id)
            .replace("<blanks>", blanks).replace("<code>", code))


def wine(*argv):
    return subprocess.run([str(ROOT / "scripts" / "wine-run.sh"), *map(str, argv)], capture_output=True)


def check_encrypted(ctx, result):
    assert result.report is not None, "the setup program did not run"
    files = {f["path"]: f for f in result.report["files"]}
    assert files["testsetup.exe"]["sha256"] == sha(ctx.setup_program.read_bytes()), \
        "qelExecutable is written plain"
    assert files["a.dat"]["sha256"] != sha(DATA), "a data file arrives encrypted"
    encrypted = (ctx.dir / "a.enc").read_bytes()
    assert DATA[:64] not in encrypted
    assert encrypted[:8] == b"QELENC01", encrypted[:8]
    if ctx.lane == "win32":
        return  # the key is wrapped for the guest's user: only the guest could decrypt it
    damaged = bytearray(encrypted)
    damaged[len(damaged) // 2] ^= 1
    (ctx.dir / "damaged.enc").write_bytes(bytes(damaged))
    (ctx.dir / "truncated.enc").write_bytes(encrypted[:-20])
    decrypt = ctx.build / "qeldecrypt.exe"
    for source, status, plain in (("a.enc", 0, DATA), ("damaged.enc", 1, None), ("truncated.enc", 1, None)):
        out = ctx.dir / (source + ".out")
        done = wine(decrypt, winpath(ctx.dir / source), winpath(out))
        assert done.returncode == status, f"qeldecrypt {source}: {done.returncode} {done.stderr[-300:]}"
        if plain is not None:
            assert out.read_bytes() == plain, "decrypts to the original bytes"
        else:
            assert not out.exists()


# --- Authenticode -----------------------------------------------------

def make_code_signing(ctx):
    """A test CA and a code-signing certificate issued by it."""
    d = ctx.dir
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d / "ca.key", "-out", d / "ca.pem",
            "-days", "2", "-subj", "/CN=qelstub test root")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", d / "signer.key", "-out", d / "signer.csr",
            "-subj", "/CN=qelstub test signer")
    (d / "ext.cnf").write_text("extendedKeyUsage=codeSigning\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", d / "signer.csr", "-CA", d / "ca.pem", "-CAkey", d / "ca.key",
            "-CAcreateserial", "-days", "2", "-extfile", d / "ext.cnf", "-out", d / "signer.pem")
    (d / "chain.pem").write_text((d / "signer.pem").read_text() + (d / "ca.pem").read_text())


def sign(ctx, package):
    signed = package.with_name("signed.exe")
    subprocess.run(["osslsigncode", "sign", "-certs", ctx.dir / "chain.pem", "-key", ctx.dir / "signer.key",
                    "-h", "sha256", "-in", package, "-out", signed], check=True, capture_output=True)
    os.replace(signed, package)


def sign_then_change_a_byte(ctx, package):
    sign(ctx, package)
    image = bytearray(package.read_bytes())
    at = image.find(DATA[:32])
    assert at > 0
    image[at + 7] ^= 0x40
    package.write_bytes(bytes(image))


ROOT_STORE = r"HKCU\Software\Microsoft\SystemCertificates\Root\Certificates"


def root_key(ctx):
    der = ctx.dir / "ca.der"
    openssl("x509", "-in", ctx.dir / "ca.pem", "-outform", "DER", "-out", der)
    return ROOT_STORE + "\\" + hashlib.sha1(der.read_bytes()).hexdigest().upper(), der.read_bytes()


def trust_test_root(ctx):
    """Adds the test CA to the prefix user's Root store, as a serialized
    certificate element (property 32, the encoded certificate)."""
    key, der = root_key(ctx)
    blob = struct.pack("<III", 32, 1, len(der)) + der
    done = wine("reg", "add", key, "/v", "Blob", "/t", "REG_BINARY", "/d", blob.hex(), "/f")
    assert done.returncode == 0, done.stderr


def untrust_test_root(check):
    def run(ctx, result):
        try:
            check(ctx, result)
        finally:
            wine("reg", "delete", root_key(ctx)[0], "/f")
    return run


AUTHENTICODE = HEAD.replace('stub = "{stub}"', 'stub = "{stub}"\ncheck_authenticode = 1')


def check_passed(ctx, result):
    assert result.report is not None, "the setup program did not run"
    assert result.dialogs == []


def check_refused(ctx, result):
    assert result.report is None, "nothing may be installed"
    assert result.dialogs == [], "a failed check shows no error box"


def public_key_record(ctx):
    """A "publicKey" record of 255 bytes: the modulus whole, the exponent
    missing its last byte, which the launcher reads as zero."""
    modulus = make_key(ctx, "short", 1024)
    (ctx.dir / "short.hex").write_text((modulus + (1).to_bytes(127, "big")).hex())


SCENARIOS = [
    Scenario(name="trust_signed_installs", manifest=SIGNED, expect_exit=0,
             prepare=steps(data_file, module(), package_key), check=check_installed_plain),
    Scenario(name="trust_changed_data_entry", expect_exit=5,
             manifest=SIGNED + record("qelData00000", hex=entry("a.dat", b"not what was signed"), override=True),
             prepare=steps(data_file, module(), package_key), check=check_not_started),
    Scenario(name="trust_bad_executable_signature", expect_exit=2,
             manifest=SIGNED + record("qelExecutableSignature", hex=bytes(128), override=True),
             prepare=steps(data_file, module(), package_key), check=check_not_started),
]

# Every error code of the key setup, each by its own package. The harness
# checks that TEMP is empty afterwards: the module file and the workspace go.
CODES = [
    ("code7_module_does_not_load", 7, HEAD + '[trust]\nmodule = "broken.dll"\npublic_key = "key.pub.pem"\nsigning_key = "key.pem"\n', [not_a_dll]),
    ("code8_public_key_too_long", 8, HEAD + '[trust]\nmodule = "qelcrypto.dll"\nsigning_key = "key.pem"\n' + record("publicKey", hex=bytes.fromhex("01") * 257),
     [module()]),
    ("code9_no_key_source", 9, HEAD + '[trust]\nmodule = "qelcrypto.dll"\nsigning_key = "key.pem"\n', [module()]),
    ("code9_locator_too_long", 9, HEAD + '[trust]\nmodule = "qelcrypto.dll"\nsigning_key = "key.pem"\n' + record("vkrInfo", hex=bytes.fromhex("41") * (client_format.kLocatorSize + 1)),
     [module()]),
    ("code10_no_parameter_file", 10, client_manifest(), [module(), client_key]),
    ("code10_first_missing_second_held", 10, client_manifest(),
     [module(), client_files(nel=good_file)]),
    ("code11_identity_differs", 11, client_manifest(identity="Client Eight"),
     [module(), client_files(vik=good_file)]),
    ("code11_key_identifier_differs", 11, client_manifest(key_id="0a1b2c3d4e5f60f2"),
     [module(), client_files(vik=good_file)]),
    ("code11_short_parameter_file", 11, client_manifest(),
     [module(), client_files(vik=lambda m: good_file(m)[:3591])]),
    ("code11_bit_length_zero", 11, client_manifest(),
     [module(), client_files(vik=lambda m: parameter_file(a=(0, exponent()), b=(len(m) * 8, m)))]),
    ("code11_bit_length_4104", 11, client_manifest(),
     [module(), client_files(vik=lambda m: parameter_file(a=(24, exponent()), b=(4104, m)))]),
    ("code11_bit_length_negative", 11, client_manifest(),
     [module(), client_files(vik=lambda m: parameter_file(a=(24, exponent()), b=(-2048, m)))]),
    ("code11_component_all_zero", 11, client_manifest(),
     [module(), client_files(vik=lambda m: parameter_file(a=(24, b"\0\0\0"), b=(len(m) * 8, m)))]),
    ("code12_no_key_export", 12, HEAD + '[trust]\nmodule = "qelcrypto_no_createIPublicRSAKey2.dll"\npublic_key = "key.pub.pem"\nsigning_key = "key.pem"\n',
     [module("qelcrypto_no_createIPublicRSAKey2.dll"), package_key]),
    ("code12_factory_refuses_key", 12, HEAD + '[trust]\nmodule = "qelcrypto.dll"\nsigning_key = "key.pem"\n' + record("publicKey", hex=b"\0"),
     [module()]),
    ("code13_no_hash_export", 13, HEAD + '[trust]\nmodule = "qelcrypto_no_createIHash.dll"\npublic_key = "key.pub.pem"\nsigning_key = "key.pem"\n',
     [module("qelcrypto_no_createIHash.dll"), package_key]),
    ("code14_signature_without_module", 14, HEAD + record("qelExecutableSignature", hex=bytes(128)), []),
]
for name, code, manifest, prepare in CODES:
    held = ["--hold-open", "%WORK%\\client\\ZORNEL\\DAT\\S007.PAR"] if "held" in name else []
    # The packer wants every module package signed: key.pem signs them.
    keys = [] if package_key in prepare or "client.pem" in manifest else [package_key]
    # A module with no key at all is refused by the packer; the launcher must still cope.
    fixture = ["--test-fixture"] if name == "code9_no_key_source" else []
    SCENARIOS.append(Scenario(name="trust_" + name, manifest=manifest, expect_exit=code,
                              prepare=steps(data_file, *keys, *prepare), qelrun_args=held, check=check_not_started,
                              qelpack_args=fixture))


def raw_record(key, data):
    """A record written byte for byte, header included, in place of the
    generated one."""
    return record(key, raw=True, hex=data, override=True)


# A signature record whose header claims 128 bytes and that holds 10.
DAMAGED_SIGNATURE = struct.pack("<ii", 128, 0) + bytes(range(10))
TAMPERED = record("qelData00000", hex=entry("a.dat", b"not what was signed"), override=True)
UNSIGNED = SIGNED.replace('signing_key = "key.pem"\n', "")
CLIENT_UNSIGNED = client_manifest().replace('signing_key = "client.pem"\n', "")
DAMAGED_MODULE = raw_record("cmoBase", struct.pack("<ii", 4096, 0) + b"MZ")

# Signatures that are damaged or missing once a module and a key are loaded,
# and trust material without a usable module: never an unprotected install.
PROTECTION = [
    ("damaged_signature_on_tampered_entry", 5, SIGNED + TAMPERED + raw_record("qelData00000Signature", DAMAGED_SIGNATURE),
     [module(), package_key]),
    ("damaged_executable_signature", 2, SIGNED + raw_record("qelExecutableSignature", DAMAGED_SIGNATURE),
     [module(), package_key]),
    ("module_and_key_without_signatures", 2, UNSIGNED, [module(), package_key]),
    ("client_key_without_signatures", 2, CLIENT_UNSIGNED, [module(), client_files(vik=good_file)]),
    ("client_damaged_module_record", 14, CLIENT_UNSIGNED + DAMAGED_MODULE, [module(), client_files(vik=good_file)]),
    ("public_key_damaged_module_record", 14, SIGNED + DAMAGED_MODULE, [module(), package_key]),
    ("public_key_without_module", 14, HEAD + record("publicKey", hex=bytes.fromhex("01") * 256), []),
    ("data_signature_without_module", 14, HEAD + record("qelData00000Signature", hex=bytes.fromhex("00") * 128), []),
]
# The packer refuses trust material without a signing key; these packages are
# broken on purpose.
UNSIGNED_ON_PURPOSE = ("module_and_key_without_signatures", "client_key_without_signatures",
                       "client_damaged_module_record")
for name, code, manifest, prepare in PROTECTION:
    SCENARIOS.append(Scenario(name="trust_" + name, manifest=manifest, expect_exit=code,
                              prepare=steps(data_file, *prepare), check=check_not_started,
                              qelpack_args=["--test-fixture"] if name in UNSIGNED_ON_PURPOSE else []))

# A module that faults or raises inside a call: the step fails with its code,
# the module is released and the workspace removed (the harness checks TEMP).
FAULTS = SIGNED.replace("qelcrypto.dll", "qelcrypto_faults.dll")
FAULTS_ENCRYPTED = FAULTS + ('[client]\nidentity = "x"\nkey_id = "0000000000000000"\n'
                             'directory = "C:\\\\nowhere"\nfile_code = "1"\n')
for call, kind, code, manifest in (("verify", "access", 2, FAULTS), ("verify", "raise", 2, FAULTS),
                                   ("update", "access", 2, FAULTS), ("createIHash", "raise", 13, FAULTS),
                                   ("createIPublicRSAKey2", "access", 12, FAULTS),
                                   ("write", "access", 5, FAULTS_ENCRYPTED), ("write", "raise", 5, FAULTS_ENCRYPTED)):
    SCENARIOS.append(Scenario(name=f"trust_module_{kind}_in_{call}_is_contained", manifest=manifest, expect_exit=code,
                              prepare=steps(data_file, module("qelcrypto_faults.dll"), package_key),
                              env={"QELCRYPTO_FAULT": f"{call}:{kind}"}, check=check_not_started))
# A C++ exception of a GCC-built module leaves it as an SEH exception on
# x86_64 only; on i686 that runtime unwinds by its own tables and ends in the
# module's std::terminate, which no caller can contain.
SCENARIOS.append(Scenario(name="trust_module_throw_in_verify_is_contained", manifest=FAULTS, expect_exit=2,
                          prepare=steps(data_file, module("qelcrypto_faults.dll"), package_key),
                          env={"QELCRYPTO_FAULT": "verify:throw"}, check=check_not_started, lanes=("win64",)))

SCENARIOS += [
    # The first parameter file is held open by another process and names
    # another client: the key must come from the second. The locator has a
    # lowercase key identifier and a directory with trailing blanks.
    Scenario(name="trust_client_key_second_file_encrypted_output", expect_exit=0,
             manifest=client_manifest(blanks="   ").replace(
                 'program = "{setup}"', 'program = "{setup}"\narguments = "--copy a.dat {wdir}\\\\a.enc"'),
             prepare=steps(data_file, module(), client_files(vik=lambda m: parameter_file(
                 identity="Somebody Else", a=(24, exponent()), b=(len(m) * 8, m)), nel=good_file)),
             qelrun_args=["--hold-open", "%WORK%\\client\\ZORVIK\\DAT\\S007.PAR"],
             check=check_encrypted),
    # The key comes from "publicKey" (no parameter file exists), yet the
    # locator still sends data files through the encrypted output.
    Scenario(name="trust_package_key_with_locator_encrypts", expect_exit=0,
             manifest=SIGNED.replace('program = "{setup}"', 'program = "{setup}"\narguments = "--copy a.dat {wdir}\\\\a.enc"')
             + '[client]\nidentity = "x"\nkey_id = "0000000000000000"\ndirectory = "C:\\\\nowhere"\nfile_code = "1"\n',
             prepare=steps(data_file, module(), package_key), check=check_encrypted),
    # A locator that is present but damaged (its header claims more than it
    # holds) still means the package targets a client: data files go through
    # the encrypted output, never plain.
    Scenario(name="trust_damaged_locator_still_encrypts", expect_exit=0,
             manifest=SIGNED.replace('program = "{setup}"', 'program = "{setup}"\narguments = "--copy a.dat {wdir}\\\\a.enc"')
             + '[[record]]\nkey = "vkrInfo"\nraw = true\nhex = "' + (struct.pack("<ii", client_format.kLocatorSize, 0) + b"x").hex() + '"\n',
             prepare=steps(data_file, module(), package_key), check=check_encrypted),
    # Declared lengths with leading zero bytes: 128 bytes for the exponent,
    # three zero bytes before the modulus.
    Scenario(name="trust_client_components_with_leading_zeros", expect_exit=0,
             manifest=client_manifest(),
             prepare=steps(data_file, module(), client_files(vik=lambda m: parameter_file(
                 a=(1024, exponent(128)), b=((len(m) + 3) * 8, b"\0\0\0" + m)))),
             check=check_started),
    # Too short for its exponent: the launcher accepts it (no 8), the missing
    # byte reads as zero, and the module then refuses the even exponent.
    Scenario(name="trust_short_public_key_accepted", expect_exit=12,
             manifest=HEAD + '[trust]\nmodule = "qelcrypto.dll"\nsigning_key = "key.pem"\n' +
             '[[record]]\nkey = "publicKey"\nfile = "short.bin"\n',
             prepare=steps(data_file, module(), package_key, public_key_record,
                           lambda ctx: (ctx.dir / "short.bin").write_bytes(bytes.fromhex((ctx.dir / "short.hex").read_text())[:255])),
             check=check_not_started),

    Scenario(name="trust_authenticode_unsigned", manifest=AUTHENTICODE, expect_exit=10000000,
             prepare=data_file, check=check_refused),
    Scenario(name="trust_authenticode_silent_skips_check", manifest=AUTHENTICODE, expect_exit=0, args="/SILENT",
             prepare=data_file, check=check_passed),
    Scenario(name="trust_authenticode_signed_trusted_root", manifest=AUTHENTICODE, expect_exit=0,
             prepare=steps(data_file, make_code_signing, trust_test_root), after_pack=sign,
             check=untrust_test_root(check_passed), lanes=("win64",)),
    # Wine's WinVerifyTrust does not walk the chain to a trusted root: a file
    # signed by an unknown CA passes as well. Recorded here so that a change
    # in that behaviour shows.
    Scenario(name="trust_authenticode_signed_unknown_root_passes_under_wine", manifest=AUTHENTICODE, expect_exit=0,
             prepare=steps(data_file, make_code_signing), after_pack=sign, check=check_passed, lanes=("win64",)),
    Scenario(name="trust_authenticode_signed_then_changed", manifest=AUTHENTICODE, expect_exit=10000000,
             prepare=steps(data_file, make_code_signing), after_pack=sign_then_change_a_byte,
             check=check_refused, lanes=("win64",)),
]
