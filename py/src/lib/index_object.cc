// The Index class: its declarations, method bodies and type slots; see index_object.h.
#include "py/src/lib/index_object.h"

#include <limits>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "py/src/lib/call_path.h"
#include "py/src/lib/metadata_readers.h"
#include "py/src/lib/result_writers.h"
#include "py/src/lib/scalar_readers.h"
#include "py/src/lib/vector_readers.h"
#include "vec/src/hnsw/metric.h"

namespace quarn::py {
namespace {

// This is nullptr until create_type succeeds; type() and downcast read it.
PyTypeObject* g_index_type = nullptr;  // kept for the life of the process

// dims and metric have no default literal, so bind reports either one as missing.
constexpr Param kNewParams[] = {{"dims"}, {"metric"}};
constexpr MethodSpec kNew{"Index", "__new__", kNewParams, Receiver::Constructor};

// The "None" literal marks metadata for optional_dict, which accepts absent or explicit None.
constexpr Param kInsertParams[] = {{"vector"}, {"metadata", "None"}};
constexpr MethodSpec kInsert{"Index", "insert", kInsertParams};

constexpr Param kInsertBatchParams[] = {{"vectors"}, {"metadata", "None"}};
constexpr MethodSpec kInsertBatch{"Index", "insert_batch", kInsertBatchParams};

// k is required and read through u64, so a negative or non-integer k raises. filter is read
// through optional_dict.
constexpr Param kSearchParams[] = {{"query"}, {"k"}, {"filter", "None"}};
constexpr MethodSpec kSearch{"Index", "search", kSearchParams};

// Index(dims, metric): the index is created with the interpreter lock held.
PyResult<PyRef> construct(PyTypeObject* type, const BoundArgs& args) {
  // Every argument and the engine index are checked before tp_alloc, so a failure leaves no
  // half-built Python object.
  PyResult<std::uint64_t> dims = args.u64(0);
  if (!dims) return raised();
  PyResult<std::string> metric_name = args.text(1);
  if (!metric_name) return raised();
  // An unknown metric name becomes ValueError carrying parse_metric's own message.
  std::expected<vec::Metric, std::string> metric = vec::parse_metric(*metric_name);
  if (!metric) return raise_value_error(metric.error());
  auto opened = vec::QuarnIndex::open(*dims, *metric, std::nullopt, std::nullopt);
  if (!opened) return raise_error(opened.error());

  // tp_alloc returns raw object memory, so the C++ members must be constructed in place before the
  // object is returned. dealloc runs their destructors unconditionally, and nothing between here
  // and the return can fail.
  PyRef object = PyRef::steal(type->tp_alloc(type, 0));
  if (!object) return raised();
  auto* self = reinterpret_cast<IndexObject*>(object.get());
  new (&self->index) std::unique_ptr<vec::QuarnIndex>(std::move(*opened));
  new (&self->borrows) std::atomic<std::uint64_t>(0);
  return object;
}

// insert(vector, metadata=None) -> int: metadata is read first, then the vector.
PyResult<PyRef> insert(IndexObject& self, const BoundArgs& args) {
  // Metadata is read before the vector, so a bad metadata dict is reported even when the vector is
  // also wrong.
  PyResult<PyObject*> metadata_dict = args.optional_dict(1);
  if (!metadata_dict) return raised();
  vec::IndexMetadata metadata;
  if (*metadata_dict != nullptr) {
    PyResult<vec::IndexMetadata> read = read_index_metadata(*metadata_dict);
    if (!read) return raised();
    metadata = std::move(*read);
  }
  PyResult<PyObject*> vector_object = args.required_object(0);
  if (!vector_object) return raised();
  PyResult<VectorInput> vector_input = read_vector(*vector_object);
  if (!vector_input) return raised();
  // The vector is materialized as a C++ std::vector, because the work run with the interpreter
  // lock released must not touch Python objects.
  PyResult<std::vector<float>> vector = std::move(*vector_input).to_owned();
  if (!vector) return raised();

  vec::QuarnIndex& index = *self.index;
  // without_gil takes the lock back before returning, so raise_error below sets the exception with
  // the lock held.
  auto id = without_gil([&] { return index.insert(*vector, metadata); });
  if (!id) return raise_error(id.error());
  return write_u64(*id);
}

// The metadata of insert_batch: None, or a sequence (not a str) of dicts of text pairs.
PyResult<std::optional<std::vector<vec::IndexMetadata>>> read_batch_metadata(
    const BoundArgs& args, std::size_t i, const char* name) {
  PyResult<PyObject*> object = args.optional_object(i);
  if (!object) return raised();
  std::optional<std::vector<vec::IndexMetadata>> none;
  // Absent or None becomes an empty optional, which insert_batch passes on as a null metadata
  // pointer.
  if (*object == nullptr) return none;
  // A str is itself a sequence, so it is rejected explicitly. name_argument_error then prefixes
  // the argument name to the TypeError.
  if (is_str(*object) || !PySequence_Check(*object)) {
    raise_type_mismatch(*object, "Sequence[dict]");
    return name_argument_error(name);
  }
  PyRef iterator = PyRef::steal(PyObject_GetIter(*object));
  if (!iterator) return raised();
  std::vector<vec::IndexMetadata> all;
  // PyIter_Next returns nullptr both at the end and on an error. The PyErr_Occurred check after
  // the loop tells the two apart.
  while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
    if (!is_dict(item.get())) {
      raise_type_mismatch(item.get(), "dict");
      return name_argument_error(name);
    }
    PyResult<vec::IndexMetadata> metadata = read_index_metadata(item.get());
    if (!metadata) return raised();
    all.push_back(std::move(*metadata));
  }
  if (PyErr_Occurred()) return raised();
  return std::optional(std::move(all));
}

// insert_batch(vectors, metadata=None) -> list[int]: metadata first, then the vectors.
PyResult<PyRef> insert_batch(IndexObject& self, const BoundArgs& args) {
  auto metadata = read_batch_metadata(args, 1, "metadata");
  if (!metadata) return raised();
  PyResult<PyObject*> vectors_object = args.required_object(0);
  if (!vectors_object) return raised();
  PyResult<std::vector<std::vector<float>>> vectors = read_vector_batch(*vectors_object);
  if (!vectors) return raised();

  vec::QuarnIndex& index = *self.index;
  // The pointer refers to the vector inside `metadata`, which lives until this function returns,
  // which is after the engine call.
  const std::vector<vec::IndexMetadata>* metadata_ptr = *metadata ? &**metadata : nullptr;
  auto ids = without_gil([&] { return index.insert_batch(*vectors, metadata_ptr); });
  if (!ids) return raise_error(ids.error());
  return write_list(*ids, write_u64);
}

// search(query, k, filter=None) -> list[(int, float)]: k, then the filter, then the query,
// which a float32 array serves in place.
PyResult<PyRef> search(IndexObject& self, const BoundArgs& args) {
  PyResult<std::uint64_t> k = args.u64(1);
  if (!k) return raised();
  PyResult<PyObject*> filter_dict = args.optional_dict(2);
  if (!filter_dict) return raised();
  std::optional<vec::IndexFilter> filter;
  // read_index_filter may also yield an empty optional for a dict; that searches unfiltered, just
  // like None.
  if (*filter_dict != nullptr) {
    PyResult<std::optional<vec::IndexFilter>> read = read_index_filter(*filter_dict);
    if (!read) return raised();
    filter = std::move(*read);
  }
  PyResult<PyObject*> query_object = args.required_object(0);
  if (!query_object) return raised();
  PyResult<VectorInput> query_input = read_vector(*query_object);
  if (!query_input) return raised();
  // The span views memory held by query_input. That memory must stay alive through the unlocked
  // search, and it does because query_input is a local that outlives the call.
  PyResult<std::span<const float>> query = query_input->values();
  if (!query) return raised();

  const vec::QuarnIndex& index = *self.index;
  const vec::IndexFilter* filter_ptr = filter ? &*filter : nullptr;
  auto hits = without_gil([&] { return index.search(*query, *k, filter_ptr); });
  if (!hits) return raise_error(hits.error());
  // Each hit becomes a (id, distance) tuple in the engine's order.
  return write_list(*hits, [](const vec::SearchHit& hit) {
    return write_tuple(write_u64(hit.id), write_f32(hit.distance));
  });
}

// len(index): the engine's count, with the interpreter lock held.
Py_ssize_t length(PyObject* object) noexcept {
  // This slot is not wrapped by guarded, so it catches C++ exceptions itself. -1 with an exception
  // set is how sq_length signals failure.
  try {
    PyResult<IndexObject*> self = downcast<IndexObject>(object);
    if (!self) return -1;
    SharedBorrow borrow((*self)->borrows);
    const std::uint64_t count = (*self)->index->len();
    // The engine count is unsigned 64-bit. On a 64-bit build, any count above 2^63-1 cannot be a
    // Py_ssize_t and raises OverflowError.
    if (count > static_cast<std::uint64_t>(std::numeric_limits<Py_ssize_t>::max())) {
      PyErr_SetNone(PyExc_OverflowError);
      return -1;
    }
    return static_cast<Py_ssize_t>(count);
  } catch (const std::exception& e) {
    raise_panic(e.what());
  } catch (...) {
    raise_panic("unknown C++ exception");
  }
  return -1;
}

void dealloc(PyObject* object) {
  auto* self = reinterpret_cast<IndexObject*>(object);
  // The type is read before tp_free releases the object's memory. The instance's reference to its
  // heap type, created by PyType_FromSpec, is dropped last.
  PyTypeObject* type = Py_TYPE(object);
  self->index.~unique_ptr();
  self->borrows.~atomic();
  type->tp_free(object);
  Py_DECREF(type);
}

PyMethodDef* methods() {
  // The table is static because the type created from the slots keeps pointing at it. The all-null
  // row ends the table.
  static PyMethodDef table[] = {
      instance_method<IndexObject, kInsert, insert>(),
      instance_method<IndexObject, kInsertBatch, insert_batch>(),
      instance_method<IndexObject, kSearch, search>(),
      {nullptr, nullptr, 0, nullptr},
  };
  return table;
}

}  // namespace

// This returns nullptr until create_type has succeeded.
PyTypeObject* IndexObject::type() { return g_index_type; }

PyResult<PyRef> IndexObject::create_type() {
  // Repeated calls reuse the first type. After a failed creation the global stays nullptr, so a
  // later call tries again.
  if (g_index_type == nullptr) {
    PyType_Slot slots[] = {
        {Py_tp_methods, methods()},
        {Py_tp_new, reinterpret_cast<void*>(&constructor_entry<kNew, construct>)},
        {Py_sq_length, reinterpret_cast<void*>(&length)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&dealloc)},
        {Py_tp_doc, const_cast<char*>(signature_doc<kNew>())},
        {0, nullptr},
    };
    // Without Py_TPFLAGS_BASETYPE, Python code cannot subclass Index, so every instance has
    // exactly this layout.
    PyType_Spec spec = {"builtins.Index", sizeof(IndexObject), 0, Py_TPFLAGS_DEFAULT, slots};
    PyObject* type = PyType_FromSpec(&spec);
    if (type == nullptr) return raised();
    g_index_type = reinterpret_cast<PyTypeObject*>(type);  // this reference is never dropped
  }
  // The caller gets its own reference, so the one held by the global is never consumed.
  return PyRef::borrow(reinterpret_cast<PyObject*>(g_index_type));
}

}  // namespace quarn::py
