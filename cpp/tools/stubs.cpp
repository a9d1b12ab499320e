// korvane_stubs: a build tool, not part of the package. Writes a .pyi stub
// for every extension module of a built package tree, and py.typed.
// nanobind's stub generator renders the modules; the declared attributes of
// classes made with type() (callbacks, record fields), which it leaves out,
// are added from each class's own annotations.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nanobind/nanobind.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

namespace nb = nanobind;
namespace fs = std::filesystem;

namespace {

// The typing names the declared annotation texts use.
constexpr const char* kTypingNames[] = {"Any",        "Callable", "ClassVar", "Dict", "List",
                                        "NamedTuple", "Optional", "Tuple",    "final"};

std::string text(nb::handle value) { return nb::cast<std::string>(nb::str(value)); }

nb::object pattern(const std::string& query, const std::vector<std::string>& lines) {
    nb::object compile = nb::module_::import_("re").attr("compile");
    return nb::module_::import_("nanobind.stubgen").attr("ReplacePattern")(compile(query), nb::cast(lines), 0);
}

std::string escaped(const std::string& name) {
    return nb::cast<std::string>(nb::module_::import_("re").attr("escape")(name));
}

// An annotation as stub text: a text as it stands, a type as the generator
// writes it, anything else (such as the built-in function any) as Any.
std::string type_text(nb::handle generator, nb::handle annotation) {
    if (nb::isinstance<nb::str>(annotation)) return text(annotation);
    nb::object typing = nb::module_::import_("typing");
    bool is_type = PyType_Check(annotation.ptr()) || annotation.is(typing.attr("Any")) ||
                   !typing.attr("get_origin")(annotation).is_none();
    return is_type ? text(generator.attr("type_str")(annotation)) : "Any";
}

nb::dict copy_of(nb::handle mapping) {
    return nb::borrow<nb::dict>(nb::module_::import_("builtins").attr("dict")(mapping));
}

// A named tuple as the typing form that declares its fields.
std::vector<std::string> named_tuple(nb::handle cls) {
    std::vector<std::string> lines{"class " + text(cls.attr("__name__")) + "(NamedTuple):"};
    for (nb::handle field : cls.attr("_fields")) lines.push_back("    " + text(field) + ": Any");
    return lines;
}

bool is_named_tuple(nb::handle value) {
    return PyType_Check(value.ptr()) && PyType_IsSubtype((PyTypeObject*)value.ptr(), &PyTuple_Type) &&
           nb::hasattr(value, "_fields");
}

// A callback attribute as the callable it is called with. The classes
// declare callbacks as Callable[[Any, <argument>], None], a method's shape;
// the sessions call the connect and disconnect callbacks without arguments,
// on_error with the report and every other callback with its one record.
std::string called_with(const std::string& name, const std::string& declared) {
    static const std::regex shape(R"(Optional\[Callable\[\[Any, (.+)\], None\]\])");
    std::smatch match;
    if (!name.starts_with("on_") || !std::regex_match(declared, match, shape)) return declared;
    bool connection = name == "on_connected" || name == "on_disonnected" || name == "on_disconnected";
    std::string arguments = connection ? "" : match[1].str();
    return "Optional[Callable[[" + arguments + "], None]]";
}

// Attributes whose class declares another type than what they are handed or
// hold: the stock feed's over-the-counter base data callback gets an
// OTCBaseData, a foreign margin answer's data is a list, as the other
// foreign account answers' data are, a domestic trade's lists hold its
// prices and quantities, and a domestic futures contract's row has no
// call or put (null).
constexpr std::pair<std::string_view, const char*> kActualTypes[] = {
    {"korvane.quote.equityfeed.EquityFeed.on_otc_base_data", "Optional[Callable[[OTCBaseData], None]]"},
    {"korvane.product.homeseries.HomeSeries.cp", "Optional[str]"},
    {"korvane.product.k54.K54.cp", "Optional[str]"},
    {"korvane.account.overseasrecs.FMarginResponse.data", "List[FMargin]"},
    {"korvane.quote.homerecs.DTickDataTrade.matchpricedata", "List[float]"},
    {"korvane.quote.homerecs.DTickDataTrade.matchqtydata", "List[int]"},
};

// The stub type of attribute `path`: what it actually holds where the
// annotation says otherwise, else the annotation.
std::string actual_type(const std::string& path, nb::handle generator, nb::handle annotation) {
    for (auto [attribute, type] : kActualTypes)
        if (attribute == path) return type;
    // A reply (a feed's snapshot, an account or order query, the facade's
    // login and contract look-ups) carries the exception object itself after
    // an unexpected failure; the history bars answer its text.
    if (path.ends_with("Response.error") && !path.ends_with(".BarDataResponse.error")) return "str | Exception";
    return type_text(generator, annotation);
}

// The sessions' operations declare some parameters without a type; their
// stubs give each the type its help text documents and the code reads, so
// that a strict type checker can check the calls.
constexpr const char* kSessions[] = {"HomeFeed", "OverseasFeed", "EquityFeed",
                                     "HomeDesk", "HomeLedger",   "OverseasLedger"};
constexpr std::pair<std::string_view, const char*> kParameterTypes[] = {
    // feeds
    {"servername", "str"},
    {"productid", "str"},
    {"kind", "str"},
    {"index", "str"},
    {"item", "str"},
    {"exchange", "str"},
    {"symbol", "str"},
    {"ym", "str"},
    {"strike", "str"},
    {"cp", "str"},
    {"interval", "str"},
    {"startdate", "datetime"},
    {"enddate", "datetime"},
    {"productkind", "str"},
    {"count", "int"},
    // orders and accounts
    {"actno", "str"},
    {"num_of_query", "int"},
    {"network_id_start", "str"},
    {"network_id_end", "str"},
    {"begin_order_time", "str"},
    {"end_order_time", "str"},
    {"begin_match_time", "str"},
    {"end_match_time", "str"},
    {"currency", "str"},
    {"groupid", "str"},
    {"trader", "str"},
    {"action", "str"},
    {"sort", "str"},
    // a combination's legs: a strike price as a number or its text, a quantity as a number or its text
    {"type", "str"},
    {"comno1", "str"},
    {"comym1", "str"},
    {"strikeprice1", "str | float"},
    {"callput1", "str"},
    {"bs1", "str"},
    {"qty1", "str | int"},
    {"comno2", "str"},
    {"comym2", "str"},
    {"strikeprice2", "str | float"},
    {"callput2", "str"},
    {"bs2", "str"},
    {"qty2", "str | int"},
};

// A declaration line ("def name(self, a, b = '') -> R: ...") with the
// parameters declared without a type given theirs from kParameterTypes.
std::string with_parameter_types(const std::string& line) {
    static const std::regex parameter(R"(([(,] *)(\w+)(?: *= *([^,)]*))?(?=[,)]))");
    std::string out;
    auto rest = line.cbegin();
    for (std::sregex_iterator it(line.begin(), line.end(), parameter), end; it != end; ++it) {
        const std::smatch& found = *it;
        out.append(rest, found[0].first);
        std::string name = found[2].str(), type;
        for (auto [parameter_name, parameter_type] : kParameterTypes)
            if (parameter_name == name) type = parameter_type;
        out += found[1].str() + name + (type.empty() ? "" : ": " + type);
        if (found[3].matched) out += (type.empty() ? "=" : " = ") + found[3].str();
        rest = found[0].second;
    }
    out.append(rest, line.cend());
    return out;
}

// Operations whose declaration leaves the result as `object` (a compiled
// function's own) or a bare dict: their stubs give what they answer. A TCP
// session's address is the pair its connection was given (as the login
// answer has it), an account service's its web address; every getter
// answers (False, the refusal text) when the session is not permitted.
constexpr std::pair<std::string_view, const char*> kResultTypes[] = {
    {"HomeFeed.get_current_server", "Tuple[Any, Any]"},
    {"OverseasFeed.get_current_server", "Tuple[Any, Any]"},
    {"EquityFeed.get_current_server", "Tuple[Any, Any]"},
    {"HomeDesk.get_current_server", "Tuple[Any, Any]"},
    {"HomeLedger.get_current_server", "Optional[str] | Tuple[bool, str]"},
    {"OverseasLedger.get_current_server", "Optional[str] | Tuple[bool, str]"},
    {"HomeFeed.get_server_list", "Dict[str, Server] | Tuple[bool, str]"},
    {"OverseasFeed.get_server_list", "Dict[str, Server] | Tuple[bool, str]"},
    {"EquityFeed.get_server_list", "Dict[str, Server] | Tuple[bool, str]"},
    {"HomeDesk.get_server_list", "Dict[str, Server] | Tuple[bool, str]"},
    {"HomeLedger.get_server_list", "Dict[str, Server] | Tuple[bool, str]"},
    {"OverseasLedger.get_server_list", "Dict[str, Server] | Tuple[bool, str]"},
    // The subscription lists: None when not permitted (the domestic feed's
    // an empty list).
    {"HomeFeed.get_subscribe_trade_bid_offer", "List[str]"},
    {"HomeFeed.get_subscribe_highlow", "List[str]"},
    {"HomeFeed.get_subscribe_index_data", "List[str]"},
    {"HomeFeed.get_subscribe_open", "List[str]"},
    {"OverseasFeed.get_subscribe", "Optional[List[FContract]]"},
    {"EquityFeed.get_subscribe", "Optional[List[str]]"},
    // True once switched, False for a name the session does not know, None
    // when not permitted; an account service answers the reply of its
    // connection test on the new server in place of True.
    {"OverseasFeed.set_sever_by_name", "Optional[bool]"},
    {"EquityFeed.set_sever_by_name", "Optional[bool]"},
    {"HomeDesk.set_sever_by_name", "Optional[bool]"},
    {"HomeLedger.set_sever_by_name", "HttpResponse | bool | None"},
    {"OverseasLedger.set_sever_by_name", "HttpResponse | bool | None"},
    // The foreign account queries declare no result; each answers its reply record.
    {"OverseasLedger.get_margin", "FMarginResponse"},
    {"OverseasLedger.get_position", "FPositionResponse"},
    {"OverseasLedger.get_unliquidation", "FUnliquidationResponse"},
    // A certificate's description: its serial number a whole number, every
    // other entry text; empty after a handled failure.
    {"SealEngine.parse_cert", "Dict[str, str | int]"},
    {"SealKit.parse_cert", "Dict[str, str | int]"},
};

// Members of classes nanobind made whose C++ declaration answers `object`:
// what they answer at run time. A web client's and a connection's settings
// are the values they were given.
constexpr std::pair<std::string_view, const char*> kNativeResultTypes[] = {
    {"korvane.core.webcaller.HttpAnswer.text", "str"},
    {"korvane.core.webcaller.HttpAnswer.content", "bytes"},
    {"korvane.core.webcaller.WebCaller.url", "Any"},
    {"korvane.core.webcaller.WebCaller.path", "Any"},
    {"korvane.core.webcaller.WebCaller.systemcode", "Any"},
    {"korvane.core.webcaller.WebCaller.timeout", "Any"},
    {"korvane.core.webcaller.WebCaller.connect_test", "HttpResponse"},
    {"korvane.core.webcaller.WebCaller.post", "HttpResponse"},
    {"korvane.core.webcaller.WebCaller.get", "HttpResponse"},
    {"korvane.core.webcaller.WebCaller.query", "HttpResponse"},
    {"korvane.core.tcpclient.TCPClient.host", "Any"},
    {"korvane.core.tcpclient.TCPClient.port", "Any"},
    {"korvane.core.tcpclient.TCPClient.socket", "FrameSocket"},
    {"korvane.trade.ordercodec.OrderCodec.order_send", "Tuple[str, bytes, str]"},
    {"korvane.trade.ordercodec.OrderCodec.parse_reply", "DOrderReply"},
    {"korvane.trade.ordercodec.OrderCodec.parse_match", "Optional[Tuple[DOrderReply, DMatchReply]]"},
    {"korvane.trade.ordercodec.OrderCodec.parse_error", "Optional[DOrderReply]"},
    {"korvane.trade.ordercodec.OrderCodec.convert_to_str", "str"},
    {"korvane.trade.ordercodec.OrderCodec.getseq", "str"},
};

// Where the records those results name live, for modules that do not hold them.
constexpr std::pair<const char*, const char*> kResultTypeHomes[] = {
    {"Server", "korvane.core.tcpspec"},
    {"HttpResponse", "korvane.core.webcaller"},
    {"FContract", "korvane.quote.overseasrecs"},
};

// A declaration line ("def name(...) -> R: ...") with the result that
// kResultTypes gives operation `qualname`, binding the records it names.
std::string with_result_type(const std::string& qualname, const std::string& line, nb::handle generator) {
    for (auto [operation, type] : kResultTypes) {
        if (operation != qualname) continue;
        for (auto [record, home] : kResultTypeHomes)
            if (std::string_view(type).find(record) != std::string_view::npos)
                generator.attr("bind")(home, record, record);
        static const std::regex result(R"(-> .*(: \.\.\.)$)");
        return std::regex_replace(line, result, std::string("-> ") + type + "$1");
    }
    return line;
}

// Patterns for the operations of a class made with type() that the
// generator would not write as declared: a static one (it would write the
// signature without the declared types), a session's whose parameters the
// declaration leaves without a type, and one whose result kResultTypes gives.
void declare_operations(const std::string& path, nb::handle cls, nb::handle generator, nb::list& patterns) {
    std::string name = text(cls.attr("__qualname__"));
    bool session = std::find(std::begin(kSessions), std::end(kSessions), name) != std::end(kSessions);
    nb::handle staticmethod = nb::module_::import_("builtins").attr("staticmethod");
    for (auto [key, value] : copy_of(cls.attr("__dict__"))) {
        bool is_static = nb::isinstance(value, staticmethod);
        nb::object function = is_static ? value.attr("__func__") : nb::borrow(value);
        nb::object line = nb::getattr(function, "__nb_signature__", nb::none());
        if (!nb::isinstance<nb::str>(line)) continue;
        std::string declared = with_result_type(name + "." + text(key),
                                                session ? with_parameter_types(text(line)) : text(line), generator);
        if (!is_static && declared == text(line)) continue;
        std::vector<std::string> lines;
        if (is_static) lines.push_back("@staticmethod");
        lines.push_back(declared);
        lines.push_back("");
        patterns.append(pattern("^" + escaped(path + "." + text(key)) + "$", lines));
    }
}

// A class's own annotations, however the running CPython keeps them (from
// 3.14 a dictionary set on the class lies under __annotations_cache__).
nb::dict own_annotations(nb::handle cls) {
    return copy_of(nb::module_::import_("inspect").attr("get_annotations")(cls));
}

// The positional-only parameters of a class's own signature as declared
// ("fields: Sequence[str]"), or "".
std::string positional_parameters(const nb::dict& own) {
    if (!own.contains("__signature__")) return "";
    nb::object positional_only = nb::module_::import_("inspect").attr("Parameter").attr("POSITIONAL_ONLY");
    std::string shown;
    for (nb::handle parameter : own["__signature__"].attr("parameters").attr("values")()) {
        if (!parameter.attr("kind").equal(positional_only)) continue;
        shown += (shown.empty() ? "" : ", ") + text(parameter.attr("name")) + ": " + text(parameter.attr("annotation"));
    }
    return shown;
}

// Patterns that declare the annotated attributes of a class made with
// type() or a native record type: one with a class-level value replaces the
// generator's line for that value, the others open the class body.
void declare_attributes(const std::string& path, nb::handle cls, nb::handle generator, nb::list& patterns) {
    nb::dict own = copy_of(cls.attr("__dict__"));
    nb::dict annotations = own_annotations(cls);
    if (annotations.size() == 0) return;
    std::string prefix = escaped(path + ".");
    std::vector<std::string> opening;
    for (auto [field, annotation] : annotations) {
        std::string line =
            text(field) + ": " + called_with(text(field), actual_type(path + "." + text(field), generator, annotation));
        if (own.contains(field)) patterns.append(pattern("^" + prefix + escaped(text(field)) + "$", {line + " = ..."}));
        else opening.push_back(line);
    }
    if (!opening.empty()) patterns.append(pattern("^" + prefix + "__prefix__$", opening));
    // A data-class constructor (generated, or a native record's) takes the
    // fields as declared; a compiled one declares itself. A record whose
    // signature starts with positional-only parameters is made either from
    // those or from every field by keyword: two overloads.
    nb::object missing = nb::module_::import_("dataclasses").attr("MISSING");
    if (own.contains("__dataclass_fields__") && own.contains("__init__") &&
        !nb::hasattr(own["__init__"], "__nb_signature__")) {
        std::string positional = positional_parameters(own);
        std::string line = positional.empty() ? "def __init__(self" : "def __init__(self, *";
        for (nb::handle field : nb::module_::import_("dataclasses").attr("fields")(cls)) {
            if (!nb::cast<bool>(field.attr("init"))) continue;
            std::string name = text(field.attr("name"));
            line += ", " + name + ": " + actual_type(path + "." + name, generator, annotations[name.c_str()]);
            if (!field.attr("default").is(missing) || !field.attr("default_factory").is(missing)) line += " = ...";
        }
        line += ") -> None: ...";
        if (positional.empty()) {
            patterns.append(pattern("^" + prefix + "__init__$", {line}));
            return;
        }
        for (const char* name : {"overload", "Sequence"}) generator.attr("bind")("typing", name, name);
        patterns.append(
            pattern("^" + prefix + "__init__$",
                    {"@overload", "def __init__(self, " + positional + ", /) -> None: ...", "@overload", line}));
    }
}

// copy.replace's hook of a record whose fields it can replace: a native
// record's (on every version) or a generated data class's (from 3.13), with
// every field by keyword; "" for other classes. Declared alike on every
// version, so that the stubs are the same on each.
std::string replace_declaration(const std::string& path, nb::handle cls, nb::handle generator) {
    nb::dict own = copy_of(cls.attr("__dict__"));
    bool generated = own.contains("__init__") && !nb::hasattr(own["__init__"], "__nb_signature__");
    if (!own.contains("__korvane_record__") && !generated) return "";
    nb::dict annotations = own_annotations(cls);
    std::string fields;
    for (nb::handle field : nb::module_::import_("dataclasses").attr("fields")(cls)) {
        if (!nb::cast<bool>(field.attr("init"))) continue;
        std::string name = text(field.attr("name"));
        fields += ", " + name + ": " + actual_type(path + "." + name, generator, annotations[name.c_str()]) + " = ...";
    }
    return "def __replace__(self" + (fields.empty() ? "" : ", *" + fields) + ") -> " + text(cls.attr("__qualname__")) +
           ": ...";
}

// What a type checker needs to treat a record as the data class it is: its
// fields for dataclasses.fields() and asdict(), its positions for class
// patterns, no hash where equality took it away, and copy.replace. A data
// class has them in one place, after its fields' declaration: the order in
// which the data-class builder sets them changed in Python 3.14.
void declare_record_protocol(const std::string& path, nb::handle cls, nb::handle generator, nb::list& patterns) {
    nb::dict own = copy_of(cls.attr("__dict__"));
    std::string prefix = "^" + escaped(path + ".");
    std::string positions =
        own.contains("__match_args__") ? "__match_args__ = " + text(nb::repr(own["__match_args__"])) : "";
    std::string unhashable = own.contains("__hash__") && own["__hash__"].is_none()
                                 ? "__hash__: ClassVar[None]  # type: ignore[assignment]"
                                 : "";
    if (own.contains("__dataclass_fields__")) {
        std::vector<std::string> lines{"__dataclass_fields__: ClassVar[Dict[str, Any]]"};
        for (const std::string& line : {positions, unhashable, replace_declaration(path, cls, generator)})
            if (!line.empty()) lines.push_back(line);
        patterns.append(pattern(prefix + "__dataclass_fields__$", lines));
        return;
    }
    if (!positions.empty()) patterns.append(pattern(prefix + "__match_args__$", {positions}));
    if (!unhashable.empty()) patterns.append(pattern(prefix + "__hash__$", {unhashable}));
}

bool subclassable(nb::handle cls) {
    return PyType_HasFeature(reinterpret_cast<PyTypeObject*>(cls.ptr()), Py_TPFLAGS_BASETYPE);
}

// Whether class `cls` is defined in the module or class at `path`, not
// imported there: the generator writes an import for the others.
bool defined_in(const std::string& path, nb::handle cls) {
    std::string module = text(cls.attr("__module__"));
    return path == module || path.starts_with(module + ".");
}

// Patterns for everything the generator cannot write as it finds it, in the
// module and in every class defined in it: named tuples, capsules, and the
// declared attributes of classes not made by nanobind. Collects the classes
// that cannot be subclassed into `finals`, by their qualified names.
void complete(const std::string& path, const std::string& qualname, nb::handle owner, nb::handle generator,
              nb::list& patterns, std::vector<std::string>& finals) {
    for (auto [key, value] : copy_of(owner.attr("__dict__"))) {
        std::string name = text(key);
        std::string query = "^" + escaped(path + "." + name) + "$";
        if (is_named_tuple(value)) {
            patterns.append(pattern(query, named_tuple(value)));
        } else if (PyCapsule_CheckExact(value.ptr())) {
            patterns.append(pattern(query, {}));
        } else if (PyType_Check(value.ptr()) && text(value.attr("__qualname__")) == qualname + name &&
                   defined_in(path, value)) {
            declare_attributes(path + "." + name, value, generator, patterns);
            declare_record_protocol(path + "." + name, value, generator, patterns);
            declare_operations(path + "." + name, value, generator, patterns);
            if (!subclassable(value)) finals.push_back(qualname + name);
            complete(path + "." + name, qualname + name + ".", value, generator, patterns, finals);
        }
    }
}

// `stub` with every line passed through `edit(qualname, line, out)`, which
// appends what stands for it; `qualname` is the innermost class the line
// opens or lies in (a class's depth in the stub is its indentation).
template <typename Edit>
std::string edited(const std::string& stub, Edit edit) {
    static const std::regex class_line(R"(^( *)class (\w+)\b)");
    std::istringstream lines(stub);
    std::string out, line;
    std::vector<std::string> open;
    while (std::getline(lines, line)) {
        std::smatch match;
        const std::size_t indent = line.find_first_not_of(' ');
        if (std::regex_search(line, match, class_line)) {
            open.resize(std::min(open.size(), static_cast<std::size_t>(match[1].length()) / 4));
            open.push_back(match[2].str());
        } else if (indent != std::string::npos) {
            open.resize(std::min(open.size(), indent / 4));
        }
        std::string qualname;
        for (const std::string& name : open) qualname += (qualname.empty() ? "" : ".") + name;
        edit(qualname, line, out);
    }
    return out;
}

// `stub` with each class of `finals` (qualified names) marked final.
std::string with_finals(const std::string& stub, const std::vector<std::string>& finals) {
    static const std::regex class_line(R"(^( *)class \w+\b)");
    return edited(stub, [&](const std::string& qualname, const std::string& line, std::string& out) {
        std::smatch match;
        if (std::regex_search(line, match, class_line) &&
            std::find(finals.begin(), finals.end(), qualname) != finals.end())
            out += match[1].str() + "@final\n";
        out += line + "\n";
    });
}

// `stub` of module `module_name` with the results kNativeResultTypes gives.
std::string with_native_results(const std::string& module_name, const std::string& stub) {
    static const std::regex answers_object(R"(^( *def (\w+)\(.*\) -> )object(: \.\.\.)$)");
    return edited(stub, [&](const std::string& qualname, const std::string& line, std::string& out) {
        std::smatch match;
        if (std::regex_match(line, match, answers_object)) {
            const std::string member = module_name + "." + qualname + "." + match[2].str();
            for (auto [path, type] : kNativeResultTypes)
                if (path == member) {
                    out += match[1].str() + type + match[3].str() + "\n";
                    return;
                }
        }
        out += line + "\n";
    });
}

std::string stub_of(const std::string& module_name) {
    nb::object module = nb::module_::import_(module_name.c_str());
    nb::object stubgen = nb::module_::import_("nanobind.stubgen");
    nb::list patterns;
    nb::dict options;
    options["include_docstrings"] = false;
    options["patterns"] = patterns;
    nb::object generator = stubgen.attr("StubGen")(module, **options);
    std::vector<std::string> finals;
    complete(module_name, "", module, generator, patterns, finals);
    // The rest of the data-class machinery is the type checker's to know (what
    // it needs is declared above); a native record's field assignment behaves
    // as a data class's; the annotation cache (3.14+) is the interpreter's.
    for (const char* internal : {"__dataclass_fields__", "__dataclass_params__", "__match_args__", "__hash__",
                                 "__signature__", "__setattr__", "__delattr__", "__replace__", "__annotations_cache__"})
        patterns.append(pattern(std::string("\\.") + internal + "$", {}));
    for (const char* name : kTypingNames) generator.attr("bind")("typing", name, name);
    generator.attr("bind")("datetime", "datetime", "datetime");
    generator.attr("put")(module);
    return with_native_results(module_name, with_finals(nb::cast<std::string>(generator.attr("get")()), finals));
}

// Writes the stub of every extension module under `package` (the folder of
// the package `korvane`) to the same place under `output`, with py.typed;
// answers the modules' names.
std::vector<std::string> write_stubs(const std::string& package, const std::string& output) {
    std::vector<std::string> written;
    fs::path root(package);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string file = entry.path().filename().string();
        if (entry.path().extension() != ".so" || file.starts_with("lib")) continue;
        std::string stem = file.substr(0, file.find('.'));
        fs::path relative = fs::relative(entry.path(), root).parent_path() / stem;
        std::string name = (root.filename() / relative).string();
        std::replace(name.begin(), name.end(), '/', '.');
        fs::path target = fs::path(output) / relative;
        fs::create_directories(target.parent_path());
        std::ofstream(target.replace_extension(".pyi")) << stub_of(name);
        written.push_back(name);
    }
    std::ofstream(fs::path(output) / "py.typed");
    std::sort(written.begin(), written.end());
    return written;
}

}  // namespace

NB_MODULE(korvane_stubs, m) { m.def("write_stubs", &write_stubs, nb::arg("package"), nb::arg("output")); }
